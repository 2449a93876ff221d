// One play's exact odds, from its amounts to its figures, as the stages of
// a Work: the chain built, its runs folded into its roots, the roots'
// system solved in its profile (profile_solve.hpp), the chances of the ends
// summed, and every table freed, all without the interpreter lock. Nothing here raises: how the work ended is in the result, for the
// caller to report with the lock held.
#pragma once

#include "odds/chain.hpp"
#include "odds/work.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::odds {

struct Limits {
    std::size_t states;       // the most playing states a chain may have
    std::size_t solve_bytes;  // the most memory the solve's storage may take
};

struct Figures {
    std::array<double, 4> chances{};  // by Outcome
    double expected_final_balance = 0.0;
    double expected_spins = 0.0;
    std::size_t states = 0;       // playing states
    std::size_t ends = 0;
    std::size_t roots = 0;        // the roots' system's size
    std::size_t solve_bytes = 0;  // the solve's storage (0 when the play never bets)
    double build_seconds = 0.0;   // the chain and its reduction
    double solve_seconds = 0.0;   // the rest
};

enum class Ending {
    solved,
    refused,          // the chain was not built: `refusal` says why
    too_much_memory,  // the solve would take more than Limits::solve_bytes
    unsolvable,       // double precision cannot solve it: `why`
    out_of_memory,    // in `stage`
    stopped,          // a signal handler raised (the error is set)
};

struct PlayOdds {
    Ending ending = Ending::solved;
    Refusal refusal = Refusal::none;
    Stage stage = Stage::build;
    std::string why;
    Figures figures;  // as far as the work came
};

// The work starts in its build stage, with the lock held as on entry.
PlayOdds play_odds(const Play& play, const Limits& limits, Work& work);

}  // namespace qv::odds
