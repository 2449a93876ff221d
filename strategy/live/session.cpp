#include "strategy/live/session.hpp"

#include "common/call.hpp"
#include "strategy/live/session_state.hpp"

namespace qv::live {

PyObject* strategy_text() {
    static const Name name{strategy_name};
    return name.get();
}

// Set-up, the settlement loop, the close. Any error ends the call where it
// happens: nothing is caught, so a failed session places, stores and sends
// nothing more.
Ref play_session(PyObject* module, const SessionArgs& args) {
    Session session(args);
    set_up(session, module);
    settlement_loop(session);
    close_session(session);
    return Ref::borrow(Py_None);
}

}  // namespace qv::live
