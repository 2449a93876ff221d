#include "strategy/live/session.hpp"

#include "common/call.hpp"

namespace qv::live {

Ref play_session(PyObject*, const SessionArgs&) {
    raise(PyExc_NotImplementedError, "Quorvex_Strategy: the live session is not built yet");
}

}  // namespace qv::live
