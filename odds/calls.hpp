// The two functions of quorvex_odds._chain as the host calls them, shared by
// the module and the test probe: their arguments, the work, and their typed
// results (structure sequences, so that a result's fields never depend on
// what it holds).
//
//   build_chain(base_unit, initial_balance, goal, max_loss, table_limit,
//               state_limit) -> ChainTables
//
// table_limit None is the simulator's rule, a positive number the live
// session's. The tables are bytes in native byte order, for numpy.frombuffer:
//
//   start                  int: the coded index of the opening state
//   next                   int32, 4 per playing state (chain.hpp's coding)
//   balance, bet           float64 per playing state: its value (exact, for
//                          an integer as for a float)
//   end_balance, end_bet   the same per end
//   end_outcome            uint8 per end: 0 Won, 1 Lost, 2 Table Limit, 3 Tied
//
//   solve(...the same six..., memory_limit) -> Figures
//
// The same chain, refused alike, solved (play_odds.hpp): the chances of the
// four outcomes (won, lost, table_limit, tied), expected_final_balance,
// expected_spins, states, ends, roots, solve_bytes (the solve's storage),
// build_seconds and solve_seconds. A solve whose storage would pass
// memory_limit bytes is refused before any of it is taken.
//
// Amounts are host ints and floats, or subclasses of them (bool among them)
// that combine, compare and round as int and float do, taken at their
// value. What the chain cannot hold exactly, chains of more playing states
// than state_limit and a table limit that is not a positive number are
// refused with one line; Ctrl+C stops either function with KeyboardInterrupt
// within a few tens of milliseconds, and memory that runs out is a
// MemoryError that says what the work was doing.
#pragma once

#include "common/ref.hpp"
#include "odds/work.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv::odds {

// The largest chain that is built: at most this many playing states.
inline constexpr std::size_t max_states = 2'500'000;
// The most memory a solve's storage may take (memory_limit's top), beside
// the chain's own tables, which the state limit bounds.
inline constexpr long long max_solve_bytes = 2'147'483'648LL;

// Makes the two result types and adds them to `module`; once, at its
// initialisation (the types are kept for the process).
void add_result_types(PyObject* module);

Ref chain_tables(const std::array<PyObject*, 6>& args);

// `watch` is for the tests and the benchmark; the module passes none.
Ref play_figures(const std::array<PyObject*, 7>& args, Watch* watch);

}  // namespace qv::odds
