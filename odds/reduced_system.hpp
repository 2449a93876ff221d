// The chain's equations made smaller before they are solved: a playing state
// reached by one step only, a miss from another playing state (the rule's
// doubled bets, each level of a run of misses above a reset bet), is visited
// exactly 12/37 times as often as that state, so it is folded into the state
// its run starts from. What is left is over the other playing states, the
// roots: (I - R)^T v = e_start for their expected visits v, where R holds each
// root's chance of going on to each root through its run. A chain with no such
// states keeps all of them as roots: the system is then the full one.
#pragma once

#include "odds/chain.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::odds {

struct ReducedSystem {
    std::int32_t start = 0;              // the opening root, or the opening end (chain.hpp's code)
    std::int32_t roots = 0;
    // (I - R)^T in compressed columns, rows sorted, no repeats. The roots go
    // by balance, the largest first, and at one balance the smaller bet
    // first: a band along which SuperLU factorises about twice as fast as in
    // the rising order, at the same fill.
    std::vector<std::int32_t> column_starts;  // roots + 1
    std::vector<std::int32_t> rows;
    std::vector<double> values;
    // The flow into the ends: per entry, a root, an end and the chance of
    // reaching that end from one visit of the root, through its run.
    std::vector<std::int32_t> flow_root;
    std::vector<std::int32_t> flow_end;
    std::vector<double> flow_chance;
    std::vector<double> spins;  // per root: the spins one visit of it leads to within its run
};

ReducedSystem reduce(const Chain& chain);

// How far the entries of (I - R)^T reach below and above its diagonal. In
// the roots' order a spin moves the balance by a bounded step, so the system
// is a narrow band and LAPACK's banded LU (gbsv) solves it without the
// bookkeeping of a general sparse factor.
struct Band {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    // Rows of the band's storage: gbsv keeps `lower` more above it for the
    // fill of its row exchanges.
    std::size_t rows() const noexcept { return 2 * static_cast<std::size_t>(lower) + upper + 1; }
};

Band band_of(const ReducedSystem& system);

// Writes the system into `storage`, rows() * roots numbers set to zero
// beforehand, as gbsv takes it: column by column, entry (i, j) at row
// lower + upper + i - j of column j.
void write_band(const ReducedSystem& system, const Band& band, double* storage);

}  // namespace qv::odds
