// What native work does at its checkpoints to share the interpreter as
// bytecode would: let waiting host threads take the lock once their turn is
// due, and run the host's pending signal handlers (a Ctrl+C becomes
// KeyboardInterrupt there). Host code may run in both, so the caller hands
// any state it holds back to the host first.
#pragma once

namespace qv {

// Lets a waiting thread take the lock once two switch intervals have passed
// since the last turn (throws PyErrOccurred if the interval cannot be read).
void give_turn_when_due();

}  // namespace qv
