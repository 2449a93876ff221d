// The installer's own folder for what it keeps about a file it rewrites (the
// file's lock, and the scratch file that gives the new text its bytes), and
// the lock that lets one run at a time rewrite a file.
//
// The folder is private to the user who runs the installer:
// "Add_strategy_Quorvex" in LOCALAPPDATA on Windows (a folder of the user's
// own profile), in XDG_STATE_HOME (else ~/.local/state) elsewhere, made with
// mode 0700. On POSIX it is used only as it was opened (O_NOFOLLOW, then
// fstat): a folder, owned by the current user, that no one else may write;
// every name in it is then reached through that open folder (dir_fd), so a
// rename of the folder or a link put in its way changes nothing. Where no
// such folder can be had (no home, or one that is not there, one that
// cannot be written, a folder of another user's), there is none: no folder
// that others can write and none in the current directory takes its place,
// and the rewrite goes on without a lock or a scratch file, as a plain
// rewrite would.
//
// Each file has a key there, from its folder's identity (device and inode,
// or the Windows file id) and its name, so that every run finds the lock of
// the same file, whatever path it was given.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

struct KeptPlace {
    Ref folder;  // the installer's own folder, or empty where there is none
    Ref fd;      // POSIX: that folder, open (an int); empty on Windows
    Ref key;     // the file's key: a text of hex digits

    KeptPlace() = default;
    KeptPlace(KeptPlace&&) = default;
    KeptPlace& operator=(KeptPlace&&) = default;
    ~KeptPlace();  // closes the open folder

    bool exists() const noexcept { return static_cast<bool>(folder); }
};

// The place for the file `name` in `folder` (the file's own, symbolic links
// followed), with the installer's folder made when missing, or without one.
KeptPlace kept_place(PyObject* folder, PyObject* name);

// The path of `suffix` for the file: folder/key + suffix, for notes.
Ref kept_path(const KeptPlace& place, const char* suffix);

// builtins.open on key + suffix in the installer's folder, "w" or "rb",
// reached through the open folder where there is one (a file of the user's
// own, mode 0600).
Ref open_kept(const KeptPlace& place, const char* suffix, const char* mode);
void remove_kept(const KeptPlace& place, const char* suffix);

// An exclusive lock on the file's lock file, held until destruction (or
// until the process ends, however it ends). While it is held no other run
// rewrites the file, so whatever an earlier run left for it (fresh files)
// is no run's work in progress. A lock held by another run is waited for,
// about five seconds at most; then the error says so. Without the
// installer's folder, or where what stands under the lock's name is not the
// user's own regular file, nothing is locked (held() is false).
class TargetLock {
public:
    explicit TargetLock(const KeptPlace& place);
    ~TargetLock();
    bool held() const noexcept { return static_cast<bool>(fd_); }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    Ref fd_;  // the lock file's descriptor
};

}  // namespace qv::installer
