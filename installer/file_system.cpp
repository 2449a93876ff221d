/*
 * Wraps the host's os, time and locking modules for rewriting files without losing them.
 * bind_services() fills the shared record of modules first; the calls then go through it or
 * through os. File statuses are compared field by field to tell whether a file was swapped or
 * written to. When a step fails, the classifiers read the Python error that is still set and tell
 * a file in use from a lasting refusal. Claims put an exclusive lock on a descriptor, and the
 * error helpers carry a failure past clean-up.
 */
#include "installer/file_system.hpp"

#include "common/call.hpp"

#include <cerrno>

namespace qv::installer {

namespace {

// Compares the fields as host objects, so large inode numbers or nanosecond times are not squeezed
// into a C type. The first difference ends the walk; a missing attribute is an error, not a
// mismatch.
bool equal_fields(PyObject* a, PyObject* b, std::initializer_list<const Name*> fields) {
    for (const Name* field : fields) {
        Ref x = attr(a, *field);
        Ref y = attr(b, *field);
        if (!compare(x.get(), y.get(), Py_EQ)) return false;
    }
    return true;
}

const Name st_dev{"st_dev"};
const Name st_ino{"st_ino"};
const Name st_size{"st_size"};
const Name st_mtime_ns{"st_mtime_ns"};

// Windows' error codes that the rewrites tell apart (winerror.h); an error
// raised elsewhere has no winerror, and matches none of them.
namespace windows_error {
constexpr long invalid_function = 1;
constexpr long access_denied = 5;
constexpr long sharing_violation = 32;
constexpr long lock_violation = 33;
constexpr long not_supported = 50;
constexpr long invalid_parameter = 87;
constexpr long unable_to_remove_replaced = 1175;
constexpr long unable_to_move_replacement = 1176;
constexpr long unable_to_move_replacement_2 = 1177;
}  // namespace windows_error

// The error now set, if it is an OSError, with its errno (else 0) and its
// WinError (else 0).
struct OsErrorCodes {
    bool os_error = false;
    long errno_value = 0;
    long winerror = 0;
};

// Anything unusable counts as 0: a missing attribute (winerror outside Windows), a value that is
// no integer (errno may be None) or one too large for a long. It clears the errors it causes, so
// the caller must have taken its own error out first.
long long_attribute(PyObject* error, const char* name) {
    PyObject* value = PyObject_GetAttrString(error, name);
    if (value == nullptr) {
        PyErr_Clear();
        return 0;
    }
    Ref owned = Ref::steal(value);
    if (!PyLong_Check(value)) return 0;
    const long n = PyLong_AsLong(value);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    return n;
}

// The error is taken out while its attributes are read, because those lookups may fail and clear
// the error indicator, and is then set again. Callers can therefore classify the same error
// several times.
OsErrorCodes codes_of_error_set() {
    OsErrorCodes codes;
    PyObject* error = PyErr_GetRaisedException();
    if (error == nullptr) return codes;
    if (PyObject_TypeCheck(error, reinterpret_cast<PyTypeObject*>(PyExc_OSError))) {
        codes.os_error = true;
        codes.errno_value = long_attribute(error, "errno");
        codes.winerror = long_attribute(error, "winerror");
    }
    PyErr_SetRaisedException(error);
    return codes;
}

// Kept for the life of the process once bound.
Services bound{};

// A filled slot is left alone, so a repeated bind_services() after a partial failure imports just
// what is lacking. The slot keeps the reference that release() gives up.
void bind_one(PyObject*& slot, const char* name) {
    if (slot == nullptr) slot = import(name).release();
}

}  // namespace

void bind_services() {
    bind_file_services(import("builtins").get(), import("os").get());
    bind_one(bound.time, "time");
    bind_one(bound.hashlib, "hashlib");
    bind_one(bound.tempfile, "tempfile");
    if (bound.fcntl != nullptr || bound.msvcrt != nullptr) return;
    if (PyObject* fcntl = PyImport_ImportModule("fcntl")) {
        bound.fcntl = fcntl;
        return;
    }
    // Only a failed import means that the platform lacks fcntl; another error, such as an
    // interrupt during the import, goes to the caller instead of leading to msvcrt.
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw_error();
    PyErr_Clear();
    bound.msvcrt = import("msvcrt").release();
}

const Services& services() noexcept { return bound; }

Ref status_of(PyObject* path) {
    static const Name op{"stat"};
    return call_method(os_module(), op, path);
}

// Asks through the descriptor, so the answer is about the file that is open, even if its path has
// since been given to another file.
Ref status_of_file(PyObject* file) {
    static const Name fileno{"fileno"};
    static const Name fstat{"fstat"};
    Ref fd = call_method(file, fileno);
    return call_method(os_module(), fstat, fd);
}

bool same_file(PyObject* a, PyObject* b) { return equal_fields(a, b, {&st_dev, &st_ino}); }

bool same_writes(PyObject* a, PyObject* b) { return equal_fields(a, b, {&st_size, &st_mtime_ns}); }

bool same_state(PyObject* a, PyObject* b) {
    return equal_fields(a, b, {&st_dev, &st_ino, &st_size, &st_mtime_ns});
}

Ref read_bytes(PyObject* path) {
    static const Name read{"read"};
    Ref file = open_file(path, "rb");
    return closing(file.get(), [&] { return call_method(file.get(), read); });
}

bool exists(PyObject* path) {
    static const Name op{"exists"};
    return truthy(call_method(os_path().get(), op, path).get());
}

Ref open_unbuffered(PyObject* path, const char* mode) {
    return open_file(path, mode, /*buffering=*/0);
}

// One seek is enough, since each write moves the position on by what it took. With 10 bytes and a
// first write that takes 4, done becomes 4 and the next pass offers the slice from 4 to 10.
void write_at(PyObject* file, Py_ssize_t offset, PyObject* data) {
    static const Name seek{"seek"};
    static const Name write{"write"};
    call_method(file, seek, integer(offset));
    const Py_ssize_t size = PyBytes_GET_SIZE(data);
    Py_ssize_t done = 0;
    while (done < size) {
        check_interrupt();
        // The first pass hands over the data itself; a slice is copied only after a partial write.
        Ref rest = done == 0 ? Ref::borrow(data) : own(PySequence_GetSlice(data, done, size));
        Ref written = call_method(file, write, rest);
        const Py_ssize_t n = PyLong_AsSsize_t(written.get());
        if (n == -1 && PyErr_Occurred()) throw_error();
        // Without this stop, a write that reports 0 bytes would repeat the loop forever.
        if (n <= 0) raise(PyExc_OSError, "the file took none of the bytes written to it");
        done += n;
    }
}

void cut_to(PyObject* file, Py_ssize_t size) {
    static const Name truncate{"truncate"};
    call_method(file, truncate, integer(size));
}

void sync_file(PyObject* file) {
    static const Name flush{"flush"};
    static const Name fileno{"fileno"};
    static const Name fsync{"fsync"};
    // The flush has to come first: fsync covers only what has already left Python's buffer for the
    // operating system.
    call_method(file, flush);
    Ref fd = call_method(file, fileno);
    call_method(os_module(), fsync, fd);
}

void sync_folder(PyObject* folder) {
    static const Name o_directory{"O_DIRECTORY"};
    static const Name o_rdonly{"O_RDONLY"};
    static const Name open{"open"};
    static const Name fsync{"fsync"};
    static const Name close{"close"};
    if (!has_attr(os_module(), o_directory)) return;  // Windows opens no folder
    try {
        Ref flags = own(PyNumber_Or(attr(os_module(), o_rdonly).get(),
                                    attr(os_module(), o_directory).get()));
        Ref fd = call_method(os_module(), open, folder, flags);
        try {
            call_method(os_module(), fsync, fd);
        } catch (const PyErrOccurred&) {
            // The descriptor is a plain integer that no destructor closes, so a failed fsync must
            // close it here before its error goes on.
            SavedError saved;
            call_method(os_module(), close, fd);
            throw;
        }
        call_method(os_module(), close, fd);
    } catch (const PyErrOccurred&) {
        // Some file systems sync no folder; the file's own sync is what
        // keeps its text whole.
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        // Reached for an OSError from the open, the fsync or the close alike; other errors have
        // gone on to the caller.
        PyErr_Clear();
    }
}

void remove_file(PyObject* path) {
    static const Name op{"remove"};
    call_method(os_module(), op, path);
}

void replace_file(PyObject* source, PyObject* target) {
    static const Name op{"replace"};
    call_method(os_module(), op, source, target);
}

// Any OSError gives false, also the one for a name that already exists, so false does not say why
// there is no second name.
bool link_file(PyObject* existing, PyObject* name) {
    static const Name op{"link"};
    if (!has_attr(os_module(), op)) return false;
    try {
        call_method(os_module(), op, existing, name);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return false;
    }
    return true;
}

Ref folder_entries(PyObject* folder) {
    static const Name op{"listdir"};
    Ref entries = call_method(os_module(), op, folder);
    // Makes a new list whatever sequence or iterable the host returned, so the caller may use list
    // operations on it.
    return own(PySequence_List(entries.get()));
}

Ref joined(PyObject* folder, PyObject* leaf) {
    static const Name op{"join"};
    return call_method(os_path().get(), op, folder, leaf);
}

void sleep_seconds(double seconds) {
    static const Name sleep{"sleep"};
    call_method(bound.time, sleep, real(seconds));
}

// Stays a host integer, which holds nanoseconds exactly where a float of seconds would round them.
Ref clock_ns() {
    static const Name time_ns{"time_ns"};
    return call_method(bound.time, time_ns);
}

bool held_by_another_program() {
    const long code = codes_of_error_set().winerror;
    return code == windows_error::sharing_violation || code == windows_error::lock_violation;
}

// Codes are matched on winerror alone, so on POSIX, where it reads as 0, the answer is false.
bool maybe_held() {
    switch (codes_of_error_set().winerror) {
        case windows_error::sharing_violation:
        case windows_error::lock_violation:
        case windows_error::access_denied:
        case windows_error::unable_to_remove_replaced:
        case windows_error::unable_to_move_replacement:
        case windows_error::unable_to_move_replacement_2:
            return true;
        default:
            return false;
    }
}

bool refused_by_the_folder() {
    // Must come before the PermissionError test: Python maps a sharing violation (WinError 32) to
    // PermissionError as well, and a file merely in use would pass for a lasting refusal.
    if (held_by_another_program()) return false;
    if (PyErr_ExceptionMatches(PyExc_PermissionError)) return true;
    const OsErrorCodes codes = codes_of_error_set();
    if (!codes.os_error) return false;
    switch (codes.winerror) {
        case windows_error::unable_to_remove_replaced:
        case windows_error::unable_to_move_replacement:
        case windows_error::unable_to_move_replacement_2:
        case windows_error::invalid_function:
        case windows_error::not_supported:
        case windows_error::invalid_parameter:
            return true;
        default:
            // Errors without a listed Windows code are judged by errno: a rename across file
            // systems gives EXDEV.
            return codes.errno_value == EXDEV || codes.errno_value == EBUSY;
    }
}

bool lock_at_once(PyObject* fd) {
    static const Name flock{"flock"};
    static const Name lock_ex{"LOCK_EX"};
    static const Name lock_nb{"LOCK_NB"};
    static const Name locking{"locking"};
    static const Name lk_nblck{"LK_NBLCK"};
    if (PyObject* fcntl = bound.fcntl) {
        // LOCK_NB makes flock return at once instead of waiting for the holder; a lock held
        // elsewhere then arrives as BlockingIOError. Other failures are thrown, so false means
        // just "held".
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
    PyObject* msvcrt = bound.msvcrt;
    try {
        // msvcrt.locking counts from the descriptor's current position, so programs exclude each
        // other only if they lock at the same offset. Here any OSError is taken as "held by
        // another".
        call_method(msvcrt, locking, fd, attr(msvcrt, lk_nblck), integer(1));
        return true;
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return false;
    }
}

Ref claimed(PyObject* path) {
    static const Name open{"open"};
    static const Name close{"close"};
    // The -1 is a non-empty result, so callers see a successful claim; let_go() never closes it,
    // because it returns early when fcntl is not bound.
    if (bound.fcntl == nullptr) return integer(-1);
    // Extra flags are added only where os has them. O_NOFOLLOW makes the open fail on a symbolic
    // link, which ends as an empty claim, and O_CLOEXEC keeps the descriptor, and the lock with
    // it, out of programs started meanwhile.
    Ref flags = attr(os_module(), "O_RDONLY");
    for (const char* name : {"O_NOFOLLOW", "O_CLOEXEC"})
        if (PyObject_HasAttrString(os_module(), name) != 0)
            flags = own(PyNumber_Or(flags.get(), attr(os_module(), name).get()));
    Ref fd;
    try {
        fd = call_method(os_module(), open, path, flags);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return Ref();
    }
    bool taken = false;
    // The error is caught rather than let through, so that the descriptor is closed both when
    // locking failed and when another holds the lock. An error from that close is dropped in
    // favour of the first one.
    Ref error = failure_of([&] { taken = lock_at_once(fd.get()); });
    if (error || !taken) {
        failure_of([&] { call_method(os_module(), close, fd); });
        if (error) rethrow(std::move(error));
        return Ref();
    }
    // The lock lasts as long as this descriptor is open. Dropping the Ref frees only the integer
    // object, so the caller must pass it to let_go().
    return fd;
}

// Accepts the empty result of a failed claimed(). It is meant for clean-up, so an error of the
// close is discarded instead of thrown.
void let_go(PyObject* claim) noexcept {
    static const Name close{"close"};
    if (claim == nullptr || bound.fcntl == nullptr) return;
    SavedError saved;
    try {
        call_method(os_module(), close, claim);
    } catch (const PyErrOccurred&) {
        PyErr_Clear();
    }
}

Ref take_error() noexcept { return Ref::steal(PyErr_GetRaisedException()); }

// Uses the plain C API because nothing may be thrown from here. With a note, the error must not be
// empty, since add_note is called on it. A failure to add the note is cleared before the error is
// set again, and PyErr_SetRaisedException takes over the reference.
void restore(Ref error, PyObject* note) noexcept {
    if (note != nullptr) {
        PyObject* op = PyUnicode_FromString("add_note");
        PyObject* done = op != nullptr ? PyObject_CallMethodOneArg(error.get(), op, note) : nullptr;
        Py_XDECREF(op);
        if (done == nullptr) PyErr_Clear();
        Py_XDECREF(done);
    }
    PyErr_SetRaisedException(error.release());
}

// The error has to be set before throw_error(), as the C++ exception only signals it and handlers
// look at the interpreter for the details.
void rethrow(Ref error, PyObject* note) {
    restore(std::move(error), note);
    throw_error();
}

}  // namespace qv::installer
