// How large the sparse LU factor of a chain's system grows, estimated from
// the chain's shape before it is factorised.
//
// A spin moves the balance by up to about the largest bet, so in the order
// of the balances every playing state is tied to the states within that
// distance; the factor fills in that band: measured on this rule's chains,
// the factor holds 0.25 to 0.85 times (distinct balances) x (largest bet in
// steps of the smallest gap between two balances) numbers, never more than
// the square of the playing states.
#pragma once

#include "odds/chain.hpp"

namespace qv::odds {

double factor_size_estimate(const Chain& chain);

}  // namespace qv::odds
