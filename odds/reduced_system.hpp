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
    // (I - R)^T in compressed columns, rows sorted, no repeats: column j holds
    // root j's steps, to the roots its run reaches. The roots go by balance,
    // the largest first, and at one balance the smaller bet first, so that a
    // hit (which raises the balance by at most 16 base units) lands a few
    // rows above the diagonal and a run of misses any number below it.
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

// The reduce stage of `work`: false when the work stopped (`out` then holds
// part of the system). Throws std::bad_alloc when memory runs out.
bool reduce(const Chain& chain, Work& work, ReducedSystem& out);

}  // namespace qv::odds
