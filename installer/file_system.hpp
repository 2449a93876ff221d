// The os services the installer's rewrites are made of, one typed call each,
// looked up on os at the moment of the call (common/files.hpp). Each throws
// PyErrOccurred with the host's own error.
#pragma once

#include "common/files.hpp"

namespace qv::installer {

// The installer's services, bound when the module is executed: builtins and
// os (common/files.hpp), then time, hashlib, tempfile, and the lock module,
// fcntl (POSIX) or msvcrt (Windows). Throws PyErrOccurred on failure; a
// later call tries again.
void bind_services();

struct Services {
    PyObject* time;
    PyObject* hashlib;
    PyObject* tempfile;
    PyObject* fcntl;   // null on Windows
    PyObject* msvcrt;  // null elsewhere
};
const Services& services() noexcept;

Ref status_of(PyObject* path);                // os.stat(path)
Ref status_of_file(PyObject* file);           // os.fstat(file.fileno())
// Whether two statuses name the same file with the same size and change time.
bool same_state(PyObject* a, PyObject* b);
bool same_file(PyObject* a, PyObject* b);     // same st_dev and st_ino
// Whether two statuses have the same size and time of last write: nothing
// was written to the file between them (a rename or a second name changes
// neither).
bool same_writes(PyObject* a, PyObject* b);
Ref read_bytes(PyObject* path);               // the whole file, opened "rb"
bool exists(PyObject* path);                  // os.path.exists(path)
// builtins.open(path, mode, 0): a file whose writes reach the disk's cache
// at once, so that no bytes wait in a buffer for a later flush to retry.
Ref open_unbuffered(PyObject* path, const char* mode);
// Writes all of `data` (bytes) at `offset` of an unbuffered file, whose
// writes may each take only a part.
void write_at(PyObject* file, Py_ssize_t offset, PyObject* data);
void cut_to(PyObject* file, Py_ssize_t size);  // file.truncate(size)

// file.flush(), then os.fsync: what was written is on the disk.
void sync_file(PyObject* file);
// The folder's entries on the disk too (a new or renamed name), where the
// platform opens folders (POSIX); a folder that cannot be synced is passed
// over, the files themselves are.
void sync_folder(PyObject* folder);

void remove_file(PyObject* path);                      // os.remove(path)
void replace_file(PyObject* source, PyObject* target);  // os.replace(source, target)
// os.link(existing, name): false where the file system (or the host's os)
// makes no second name.
bool link_file(PyObject* existing, PyObject* name);
// The rewritten copy `source` put in the place of `target` in one step,
// keeping what the platform keeps on a replaced file (replace_keeping.cpp):
// os.replace on POSIX, where the copy was given the owner, group and mode
// before; on Windows ReplaceFileW, which gives it the target's access rules.
// Either keeps the original under `backup` (a name that the next run
// recognises: fresh_files.hpp): ReplaceFileW sets it aside there on its way,
// on POSIX it gets that second name first (where the file system makes
// one), so that it can still be put back after the replacement.
void replace_keeping(PyObject* source, PyObject* target, PyObject* backup);
// Windows: gives the closed copy at `path` the attributes of the original
// whose status is `original` (hidden, system, archive, not indexed), which
// a replacement does not carry over everywhere; false where they cannot be
// set. Elsewhere nothing to do (true).
bool keep_attributes(PyObject* path, PyObject* original);
Ref folder_entries(PyObject* folder);                  // os.listdir(folder), as a list
Ref joined(PyObject* folder, PyObject* leaf);          // os.path.join(folder, leaf)
void sleep_seconds(double seconds);                    // time.sleep(seconds)
Ref clock_ns();  // time.time_ns(): this machine's clock, as file times count

// Whether the error now set is one that a file held open by another program
// gives: Windows' sharing or lock violation (WinError 32 or 33). The error
// stays set.
bool held_by_another_program();
// Whether the error now set may come from a file that another program has
// open for a while, and is worth a few more tries: a held file as above, or
// Windows' access denied (WinError 5), which it also gives for a file that
// another program opened without delete sharing (a virus scanner or an
// indexer looking at the fresh file, for a moment) or is deleting; and
// ReplaceFileW's failures to set the original aside or to move the copy in
// (WinError 1175 to 1177), which such a program causes too.
bool maybe_held();
// Whether the error now set is a refusal to replace or remove a file that is
// not held: no right to (PermissionError, also a lasting access denied), a
// target on another device or in use as a mount point, ReplaceFileW's
// refusals above once tried, or a file system that has no ReplaceFileW
// (WinError 1, 50 or 87). A plain rewrite of the file may still work.
bool refused_by_the_folder();

// One try at an exclusive lock on the open descriptor `fd`: true when
// taken, false when another holds it. POSIX: flock, which the descriptor's
// close (or the process's end) lets go. Windows: a byte of the file locked
// through msvcrt, which the handle's close lets go.
bool lock_at_once(PyObject* fd);

// A file a run works with beside the host's file (its fresh file, the
// original's second name) is claimed by that run while it works: an
// exclusive lock on the file itself (POSIX), so that another run, whatever
// its own folder, can tell it from one that a stopped run left. claimed()
// opens `path` and takes the lock at once: the open descriptor, or empty
// where the file is gone or another run holds it. On Windows, whose open
// files cannot be removed anyway, nothing is locked (-1). let_go() closes a
// claim.
Ref claimed(PyObject* path);
void let_go(PyObject* claim) noexcept;

// The error now set, taken out of the interpreter (none set: empty), so
// that clean-up runs with no error set.
Ref take_error() noexcept;

// Sets `error` again, with `note` added (BaseException.add_note) when given,
// and throws. A note that cannot be added is left out: the error is the one
// to report.
[[noreturn]] void rethrow(Ref error, PyObject* note = nullptr);
// The same without the throw: the error is set again, for a `throw;`.
void restore(Ref error, PyObject* note = nullptr) noexcept;

// Runs `step`; its error, taken out of the interpreter, or empty when it worked.
template <class F>
Ref failure_of(F&& step) {
    try {
        step();
    } catch (const PyErrOccurred&) {
        return take_error();
    }
    return Ref();
}

}  // namespace qv::installer
