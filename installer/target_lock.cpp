/*
 * Turns a target path into a folder and key, and holds an exclusive lock on the file named from
 * them. kept_place picks the folder and hashes the path; TargetLock opens the key's ".lock" file
 * and polls try_lock until it succeeds or the tries run out. Runs exclude each other only if they
 * arrive at the same folder and the same path bytes.
 */
#include "installer/target_lock.hpp"

#include "common/call.hpp"
#include "installer/file_system.hpp"

namespace qv::installer {

namespace {

Ref environment_value(const char* name) {
    static const Name environment{"environ"};
    static const Name get{"get"};
    Ref variables = attr(os_module(), environment);
    return call_method(variables.get(), get, text(name));
}

// Refuses None, an empty text and a relative path. A relative base would make the folder depend on
// the current directory, so two runs could miss each other's lock.
bool usable_base(PyObject* base) {
    static const Name isabs{"isabs"};
    if (base == Py_None || !truthy(base)) return false;
    return truthy(call_method(os_path().get(), isabs, base).get());
}

// Where per-user state lives on this platform, or None.
Ref state_base() {
    static const Name name{"name"};
    static const Name expanduser{"expanduser"};
    Ref platform = attr(os_module(), name);
    // With LOCALAPPDATA unset this is None, which own_folder answers with the temporary folder.
    if (compare(platform.get(), text("nt").get(), Py_EQ)) return environment_value("LOCALAPPDATA");
    Ref base = environment_value("XDG_STATE_HOME");
    if (usable_base(base.get())) return base;
    // Where no home can be found, expanduser gives "~" back unchanged. The joined path is then
    // relative, and own_folder passes it over.
    Ref home = call_method(os_path().get(), expanduser, text("~"));
    return joined(joined(home.get(), text(".local").get()).get(), text("state").get());
}

Ref temporary_base() {
    static const Name gettempdir{"gettempdir"};
    return call_method(services().tempfile, gettempdir);
}

void make_folders(PyObject* folder) {
    static const Name makedirs{"makedirs"};
    static const Name exist_ok{"exist_ok"};
    Ref op = attr(os_module(), makedirs);
    Ref kwnames = own(PyTuple_Pack(1, exist_ok.get()));
    // The last value belongs to the keyword exist_ok. With it, a folder that is already there,
    // perhaps just made by another run, is no error.
    call_with_keywords(op.get(), {folder, Py_True}, kwnames.get());
}

Ref made_folder(PyObject* base) {
    Ref folder = joined(base, text("Add_strategy_Quorvex").get());
    make_folders(folder.get());
    return folder;
}

Ref own_folder() {
    Ref base = state_base();
    if (usable_base(base.get())) {
        try {
            return made_folder(base.get());
        } catch (const PyErrOccurred&) {
            // Only a file-system failure leads on to the temporary folder; other errors, and a
            // failure there, reach the caller.
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            PyErr_Clear();
        }
    }
    return made_folder(temporary_base().get());
}

// The first 32 hex digits of the SHA-256 of the path's file-system bytes.
Ref key_of(PyObject* target) {
    static const Name fsencode{"fsencode"};
    static const Name sha256{"sha256"};
    static const Name hexdigest{"hexdigest"};
    // The hash sees the path's bytes, not the file, so two spellings of one path give two keys and
    // two separate locks.
    Ref encoded = call_method(os_module(), fsencode, target);
    Ref digest = call_method(services().hashlib, sha256, encoded);
    Ref digits = call_method(digest.get(), hexdigest);
    return own(PySequence_GetSlice(digits.get(), 0, 32));
}

// One try at the lock: true when taken, false when another run holds it.
// POSIX: flock, which the process's end lets go. Windows: a byte of the
// lock file locked through msvcrt, which the handle's close lets go.
bool try_lock(PyObject* fd) {
    static const Name flock{"flock"};
    static const Name lock_ex{"LOCK_EX"};
    static const Name lock_nb{"LOCK_NB"};
    static const Name locking{"locking"};
    static const Name lk_nblck{"LK_NBLCK"};
    if (PyObject* fcntl = services().fcntl) {
        // LOCK_NB makes flock raise BlockingIOError at once instead of waiting, which leaves the
        // time limit to the loop in TargetLock.
        Ref how = own(PyNumber_Or(attr(fcntl, lock_ex).get(), attr(fcntl, lock_nb).get()));
        try {
            call_method(fcntl, flock, fd, how);
            return true;
        } catch (const PyErrOccurred&) {
            if (!PyErr_ExceptionMatches(PyExc_BlockingIOError)) throw;
            PyErr_Clear();
            return false;
        }
    }
    PyObject* msvcrt = services().msvcrt;
    try {
        // Locks one byte at the descriptor's current position. That is the start of the file,
        // since the descriptor is freshly opened and nothing here reads or seeks.
        call_method(msvcrt, locking, fd, attr(msvcrt, lk_nblck), integer(1));
        return true;
    } catch (const PyErrOccurred&) {
        // A byte held elsewhere arrives as a plain OSError, so any OSError counts as held and is
        // tried again.
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return false;
    }
}

void close_descriptor(PyObject* fd) {
    static const Name close{"close"};
    call_method(os_module(), close, fd);
}

}  // namespace

KeptPlace kept_place(PyObject* target) {
    return KeptPlace{own_folder(), key_of(target)};
}

Ref kept_path(const KeptPlace& place, const char* suffix) {
    Ref leaf = own(PyUnicode_FromFormat("%S%s", place.key.get(), suffix));
    return joined(place.folder.get(), leaf.get());
}

TargetLock::TargetLock(const KeptPlace& place) {
    static const Name open{"open"};
    static const Name o_rdwr{"O_RDWR"};
    static const Name o_creat{"O_CREAT"};
    constexpr int attempts = 25;
    constexpr double pause = 0.2;  // attempts - 1 pauses: about five seconds in all
    Ref path = kept_path(place, ".lock");
    Ref flags = own(PyNumber_Or(attr(os_module(), o_rdwr).get(), attr(os_module(), o_creat).get()));
    // An existing lock file is reused, and it is left in place afterwards: if it were deleted, a
    // later run could lock a new file while another still held the old one. Mode 0600 keeps a new
    // one to its owner.
    fd_ = call_method(os_module(), open, path, flags, integer(0600));
    try {
        // 25 tries have 24 pauses of 0.2 seconds between them, 4.8 seconds in all.
        for (int i = 1; !try_lock(fd_.get()); ++i) {
            if (i == attempts)
                raise_format(PyExc_BlockingIOError,
                             "another run of the installer is rewriting the file: waited %d times "
                             "over about five seconds; it was left as it was",
                             attempts);
            sleep_seconds(pause);
        }
    } catch (const PyErrOccurred&) {
        // A constructor that throws gets no destructor call, and dropping fd_ frees only the
        // Python integer, so the descriptor is closed here. The error is set aside first because
        // Python code must not be called with one pending.
        Ref error = take_error();
        failure_of([&] { close_descriptor(fd_.get()); });
        rethrow(std::move(error));
    }
}

TargetLock::~TargetLock() {
    // Closing lets the lock go; an error on its way stays the one to report.
    Ref error = take_error();
    failure_of([&] { close_descriptor(fd_.get()); });
    if (error) restore(std::move(error));
}

}  // namespace qv::installer
