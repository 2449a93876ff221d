// The simulator, the success probability and the optimal base unit.
#pragma once

#include "common/ref.hpp"

namespace qv {

// Quorvex_Simulator: the text "yes" or "no".
Ref simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

// Quorvex_Percentage: 10000 runs of the module's Quorvex_Simulator, as the
// module's namespace holds it at each run; a float with two decimals.
Ref percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
               PyObject* max_loss, PyObject* already_checked);

// How many of `runs` runs of the module's Quorvex_Simulator, as the
// module's namespace holds it at each run, reached the goal: the count
// behind Quorvex_Percentage. The runs are played natively, back to back on
// one held generator, while the namespace holds the module's own function;
// long runs on up to `threads` threads (0: as estimate_threads() reads now).
long reached_in_runs(PyObject* module, PyObject* const args[4], long runs, int threads = 0);

// Quorvex_Optimal_Base_Unit: (base unit, percentage) of the best candidate.
Ref optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                      PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

// Keeps the module's own Quorvex_Simulator and Quorvex_Percentage (at
// initialisation): the native runs are taken only while the namespace still
// holds these objects.
void keep_own_functions(PyObject* module);

// The number of plays behind every estimate.
inline constexpr long repetitions = 10000;

}  // namespace qv
