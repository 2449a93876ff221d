// The installer's own folder for what it keeps about a file it rewrites (the
// file's lock, and the journal of a rewrite in place), and the lock that
// lets one run at a time rewrite a file.
//
// The folder is per user and outlives the process: LOCALAPPDATA on Windows,
// XDG_STATE_HOME (else ~/.local/state) elsewhere, with the temporary folder
// where that cannot be made; in it, "Add_strategy_Quorvex". Each file has a
// key there, from its full path, so that every run finds what an earlier
// one left for the same file.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

struct KeptPlace {
    Ref folder;  // the installer's own folder
    Ref key;     // the file's key: a text of hex digits
};

// The place for `target` (a full path), the folder made when missing.
KeptPlace kept_place(PyObject* target);

// The path of `suffix` for the file: folder/key + suffix.
Ref kept_path(const KeptPlace& place, const char* suffix);

// An exclusive lock on the file's lock file, held until destruction (or
// until the process ends, however it ends). While it is held no other run
// rewrites the file, so whatever an earlier run left for it (fresh files,
// a journal) is no run's work in progress. A lock held by another run is
// waited for, about five seconds at most; then the error says so.
class TargetLock {
public:
    explicit TargetLock(const KeptPlace& place);
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    Ref fd_;  // the lock file's descriptor
};

}  // namespace qv::installer
