// One live session of Quorvex_Strategy on a casino table: set-up
// (set_up.cpp), passes of betting round and settlement until the
// continuation test fails (betting_round.cpp, settlement_loop.cpp), and the
// close with its report (close.cpp), all over one Session (session_state.hpp).
#pragma once

#include "common/ref.hpp"

namespace qv::live {

// The call's arguments, borrowed for the length of the session.
struct SessionArgs {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* goal;
    PyObject* max_loss;
    PyObject* number;
    PyObject* to_addr;
    PyObject* version;
    PyObject* liveStats;
};

// Plays the session to its close and returns None.
Ref play_session(PyObject* module, const SessionArgs& args);

}  // namespace qv::live
