#include "odds/play_odds.hpp"

#include "odds/profile_solve.hpp"
#include "odds/reduced_system.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace qv::odds {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// How far the chances of the ends may add up away from 1 in a sound solve.
constexpr double sum_tolerance = 1e-9;

// A table given back, then a poll: frees of large tables one at a time.
template <class T>
bool give_back(std::vector<T>& table, Work& work) {
    std::vector<T>().swap(table);
    return work.poll();
}

bool give_back_chain(Chain& chain, Work& work) {
    return give_back(chain.playing, work) && give_back(chain.next, work) && give_back(chain.ends, work) &&
           give_back(chain.outcomes, work);
}

bool give_back_system(ReducedSystem& s, Work& work) {
    return give_back(s.column_starts, work) && give_back(s.rows, work) && give_back(s.values, work) &&
           give_back(s.flow_root, work) && give_back(s.flow_end, work) && give_back(s.flow_chance, work) &&
           give_back(s.spins, work);
}

// The ends' balances and outcomes, kept from the chain for the figures.
struct Ends {
    std::vector<double> balance;
    std::vector<Outcome> outcome;
};

Ends ends_of(Chain& chain) {
    Ends ends;
    ends.balance.reserve(chain.ends.size());
    for (const State& s : chain.ends) ends.balance.push_back(s.balance.as_double());
    ends.outcome.swap(chain.outcomes);
    return ends;
}

void add_end(Figures& f, const Ends& ends, std::size_t end, double chance) {
    f.chances[static_cast<std::size_t>(ends.outcome[end])] += chance;
    f.expected_final_balance += chance * ends.balance[end];
}

// The solve's rounding taken out of a sound result: no chance below 0, and
// the largest chance made what the others leave of 1, so that none passes 1
// and the four add up to 1. The rounding sits in the largest (a near-certain
// "Lost" came out as 1 + 2e-11): the small chances keep every digit.
void settle_rounding(Figures& f) {
    double others = 0.0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < f.chances.size(); ++k) {
        f.chances[k] = std::max(f.chances[k], 0.0);
        if (f.chances[k] > f.chances[largest]) largest = k;
    }
    for (std::size_t k = 0; k < f.chances.size(); ++k)
        if (k != largest) others += f.chances[k];
    f.chances[largest] = 1.0 - others;
}

// The figures from the roots' visits; false (with `why`) when double
// precision could not carry the solve: a chain whose plays almost never end
// (a bet that only ever doubles away from the bounds, say) makes I - R
// singular in doubles.
bool figures_of(const ReducedSystem& s, const std::vector<double>& visits, const Ends& ends, Figures& f,
                std::string& why) {
    double total = 0.0, lowest = 0.0;
    bool finite = true;
    for (std::size_t k = 0; k < s.flow_root.size(); ++k) {
        const double chance = s.flow_chance[k] * visits[static_cast<std::size_t>(s.flow_root[k])];
        add_end(f, ends, static_cast<std::size_t>(s.flow_end[k]), chance);
        total += chance;
    }
    for (std::size_t r = 0; r < visits.size(); ++r) {
        finite = finite && std::isfinite(visits[r]);
        lowest = std::min(lowest, visits[r]);
        f.expected_spins += visits[r] * s.spins[r];
    }
    if (finite && std::isfinite(total) && std::fabs(total - 1.0) <= sum_tolerance && lowest >= -sum_tolerance) {
        settle_rounding(f);
        return true;
    }
    char text[96];
    std::snprintf(text, sizeof text, "the chances of its ends add up to %.17g, not 1", total);
    why = text;
    return false;
}

// Everything after the build, without the lock; `chain` is freed on the way.
void solve_chain(Chain& chain, const Limits& limits, Work& work, PlayOdds& out, Clock::time_point began) {
    Figures& f = out.figures;
    if (!work.enter(Stage::reduce)) return;
    const Ends ends = ends_of(chain);
    ReducedSystem system;
    if (!reduce(chain, work, system) || !give_back_chain(chain, work)) return;
    f.roots = static_cast<std::size_t>(system.roots);
    f.build_seconds = seconds_between(began, Clock::now());
    const auto solving = Clock::now();

    if (system.start < 0) {  // the play never bets
        add_end(f, ends, static_cast<std::size_t>(-1 - system.start), 1.0);
    } else {
        if (!work.enter(Stage::fill)) return;
        Profile profile;
        if (!profile_of(system, work, profile)) return;
        f.solve_bytes = profile.solve_bytes(system.roots);
        if (f.solve_bytes > limits.solve_bytes) {
            out.ending = Ending::too_much_memory;
            return;
        }
        ProfileSolution solution;
        if (!solve_profile(system, profile, work, solution)) return;
        if (solution.singular_at >= 0) {
            char text[96];
            std::snprintf(text, sizeof text, "the factor is singular: the pivot of root %d is %.17g",
                          static_cast<int>(solution.singular_at), solution.pivot);
            out.why = text;
            out.ending = Ending::unsolvable;
            return;
        }
        if (!figures_of(system, solution.visits, ends, f, out.why)) {
            out.ending = Ending::unsolvable;
            return;
        }
    }
    if (!work.enter(Stage::free) || !give_back_system(system, work)) return;
    f.solve_seconds = seconds_between(solving, Clock::now());
}

}  // namespace

PlayOdds play_odds(const Play& play, const Limits& limits, Work& work) {
    PlayOdds out;
    const auto began = Clock::now();
    Chain chain;
    try {
        if (work.enter(Stage::build)) out.refusal = build_chain(play, limits.states, chain, work);
        out.figures.states = chain.playing.size();
        out.figures.ends = chain.ends.size();
        if (out.refusal == Refusal::none && !work.stopped()) solve_chain(chain, limits, work, out, began);
        else if (out.refusal != Refusal::stopped) out.ending = Ending::refused;
    } catch (const std::bad_alloc&) {
        out.ending = Ending::out_of_memory;
        out.stage = work.stage();
        if (out.stage == Stage::build) out.figures.states = chain.playing.size();
    }
    work.without_lock([&] { chain = Chain{}; });
    if (work.stopped()) out.ending = Ending::stopped;
    return out;
}

}  // namespace qv::odds
