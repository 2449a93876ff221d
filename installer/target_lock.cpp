#include "installer/target_lock.hpp"

#include "common/call.hpp"
#include "installer/file_system.hpp"

namespace qv::installer {

namespace {

constexpr long long private_mode = 0700;
constexpr long long kept_file_mode = 0600;

Ref os_value(const char* name) { return attr(os_module(), name); }

Ref flags_of(std::initializer_list<const char*> names) {
    Ref flags = integer(0);
    for (const char* name : names)
        if (PyObject_HasAttrString(os_module(), name) != 0)
            flags = own(PyNumber_Or(flags.get(), os_value(name).get()));
    return flags;
}

bool on_windows() { return compare(os_value("name").get(), text("nt").get(), Py_EQ); }

Ref environment_value(const char* name) {
    static const Name get{"get"};
    Ref variables = os_value("environ");
    return call_method(variables.get(), get, text(name));
}

// A base for the folder: a non-empty absolute path (a relative one would
// put the folder in the current directory).
bool usable_base(PyObject* base) {
    static const Name isabs{"isabs"};
    if (base == Py_None || !PyUnicode_Check(base) || !truthy(base)) return false;
    return truthy(call_method(os_path().get(), isabs, base).get());
}

// Where per-user state lives on this platform, or None.
Ref state_base() {
    static const Name expanduser{"expanduser"};
    if (on_windows()) return environment_value("LOCALAPPDATA");
    Ref base = environment_value("XDG_STATE_HOME");
    if (usable_base(base.get())) return base;
    // A home that is not there is no home: the folder is made under the
    // user's existing home only, never a home of its own (as root could).
    static const Name isdir{"isdir"};
    Ref home = call_method(os_path().get(), expanduser, text("~"));
    if (!usable_base(home.get()) || !truthy(call_method(os_path().get(), isdir, home.get()).get()))
        return Ref::borrow(Py_None);
    return joined(joined(home.get(), text(".local").get()).get(), text("state").get());
}

void make_base(PyObject* base) {
    static const Name mode{"mode"};
    static const Name exist_ok{"exist_ok"};
    Ref op = os_value("makedirs");
    Ref kwnames = own(PyTuple_Pack(2, mode.get(), exist_ok.get()));
    call_with_keywords(op.get(), {base, integer(private_mode), Py_True}, kwnames.get());
}

void make_folder(PyObject* folder) {
    static const Name mkdir{"mkdir"};
    try {
        call_method(os_module(), mkdir, folder, integer(private_mode));
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
        PyErr_Clear();
    }
}

long long field(PyObject* status, const char* name) {
    Ref value = attr(status, name);
    const long long n = PyLong_AsLongLong(value.get());
    if (n == -1 && PyErr_Occurred()) throw_error();
    return n;
}

void close_descriptor(PyObject* fd) {
    static const Name close{"close"};
    call_method(os_module(), close, fd);
}

constexpr long long file_kind_mask = 0170000;
constexpr long long folder_kind = 0040000;
constexpr long long regular_kind = 0100000;

// Whether an open file's status is the current user's own `kind`, and (for
// a folder) one that no one else may write.
bool own_status(PyObject* status, long long kind) {
    static const Name geteuid{"geteuid"};
    const long long mode = field(status, "st_mode");
    if ((mode & file_kind_mask) != kind) return false;
    if (kind == folder_kind && (mode & 0022) != 0) return false;
    Ref user = call_method(os_module(), geteuid);
    return compare(attr(status, "st_uid").get(), user.get(), Py_EQ);
}

Ref status_of_descriptor(PyObject* fd) {
    static const Name fstat{"fstat"};
    return call_method(os_module(), fstat, fd);
}

// POSIX: the folder opened without following a link, kept open where it is
// the user's own and private; else empty.
Ref opened_private(PyObject* folder) {
    static const Name open{"open"};
    Ref fd = call_method(os_module(), open, folder,
                         flags_of({"O_RDONLY", "O_DIRECTORY", "O_NOFOLLOW", "O_CLOEXEC"}));
    bool own = false;
    Ref error = failure_of([&] { own = own_status(status_of_descriptor(fd.get()).get(), folder_kind); });
    if (error || !own) {
        failure_of([&] { close_descriptor(fd.get()); });
        if (error) rethrow(std::move(error));
        return Ref();
    }
    return fd;
}

// Windows: the folder under the user's own profile, where it is a folder
// and no link (a reparse point) to somewhere else.
bool plain_folder(PyObject* folder) {
    static const Name lstat{"lstat"};
    constexpr long long reparse_point = 0x400;
    Ref status = call_method(os_module(), lstat, folder);
    if ((field(status.get(), "st_mode") & file_kind_mask) != folder_kind) return false;
    return (field(status.get(), "st_file_attributes") & reparse_point) == 0;
}

// The installer's own folder, made when missing; empty where none is the
// user's own.
KeptPlace own_folder() {
    KeptPlace place;
    try {
        Ref base = state_base();
        if (!usable_base(base.get())) return place;
        make_base(base.get());
        Ref folder = joined(base.get(), text("Add_strategy_Quorvex").get());
        make_folder(folder.get());
        if (on_windows()) {
            if (plain_folder(folder.get())) place.folder = std::move(folder);
        } else if (Ref fd = opened_private(folder.get())) {
            place.fd = std::move(fd);
            place.folder = std::move(folder);
        }
    } catch (const PyErrOccurred&) {
        // No folder of the user's own can be had: the rewrite goes on
        // without it.
        if (!PyErr_ExceptionMatches(PyExc_OSError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            throw;
        PyErr_Clear();
    }
    return place;
}

// The first 32 hex digits of the SHA-256 of `identity`'s file-system bytes.
Ref digest_of(PyObject* identity) {
    static const Name fsencode{"fsencode"};
    static const Name sha256{"sha256"};
    static const Name hexdigest{"hexdigest"};
    Ref encoded = call_method(os_module(), fsencode, identity);
    Ref digest = call_method(services().hashlib, sha256, encoded);
    Ref digits = call_method(digest.get(), hexdigest);
    return own(PySequence_GetSlice(digits.get(), 0, 32));
}

// The file's key: its folder's device and inode (the Windows file id) and
// its name, so that every path to the file finds one lock; the full path
// where the folder cannot be looked at (then the rewrite fails as it reads).
Ref key_of(PyObject* folder, PyObject* name) {
    Ref status;
    if (Ref error = failure_of([&] { status = status_of(folder); })) {
        if (!PyErr_GivenExceptionMatches(error.get(), PyExc_OSError) &&
            !PyErr_GivenExceptionMatches(error.get(), PyExc_ValueError))
            rethrow(std::move(error));
        return digest_of(joined(folder, name).get());
    }
    Ref identity = own(PyUnicode_FromFormat("%S:%S:%S", attr(status.get(), "st_dev").get(),
                                            attr(status.get(), "st_ino").get(), name));
    return digest_of(identity.get());
}

Ref leaf_of(const KeptPlace& place, const char* suffix) {
    return own(PyUnicode_FromFormat("%S%s", place.key.get(), suffix));
}

// os.open(key + suffix, flags, 0600) in the open folder (POSIX), without
// following a link.
Ref open_in_folder(const KeptPlace& place, const char* suffix, std::initializer_list<const char*> flags) {
    static const Name dir_fd{"dir_fd"};
    std::initializer_list<const char*> no_link = {"O_NOFOLLOW", "O_CLOEXEC"};
    Ref all = own(PyNumber_Or(flags_of(flags).get(), flags_of(no_link).get()));
    Ref kwnames = own(PyTuple_Pack(1, dir_fd.get()));
    Ref op = os_value("open");
    return call_with_keywords(op.get(),
                              {leaf_of(place, suffix), all, integer(kept_file_mode), place.fd},
                              kwnames.get());
}

// The lock file, open; empty where the file standing under its name is not
// the user's own regular file (then it is no lock of this installer's).
Ref open_lock_file(const KeptPlace& place) {
    static const Name open{"open"};
    if (!place.fd) {
        Ref flags = flags_of({"O_RDWR", "O_CREAT", "O_NOINHERIT"});
        return call_method(os_module(), open, kept_path(place, ".lock"), flags,
                           integer(kept_file_mode));
    }
    Ref fd;
    Ref error = failure_of([&] { fd = open_in_folder(place, ".lock", {"O_RDWR", "O_CREAT"}); });
    if (error) {
        // A link or another kind of file under the lock's name.
        if (!PyErr_GivenExceptionMatches(error.get(), PyExc_OSError)) rethrow(std::move(error));
        return Ref();
    }
    bool own = false;
    error = failure_of([&] { own = own_status(status_of_descriptor(fd.get()).get(), regular_kind); });
    if (error || !own) {
        failure_of([&] { close_descriptor(fd.get()); });
        if (error) rethrow(std::move(error));
        return Ref();
    }
    return fd;
}

}  // namespace

KeptPlace::~KeptPlace() {
    if (!fd) return;
    SavedError saved;
    try {
        close_descriptor(fd.get());
    } catch (const PyErrOccurred&) {
        PyErr_Clear();
    }
}

KeptPlace kept_place(PyObject* folder, PyObject* name) {
    KeptPlace place = own_folder();
    if (place.exists()) place.key = key_of(folder, name);
    return place;
}

Ref kept_path(const KeptPlace& place, const char* suffix) {
    return joined(place.folder.get(), leaf_of(place, suffix).get());
}

Ref open_kept(const KeptPlace& place, const char* suffix, const char* mode) {
    if (!place.fd) return open_file(kept_path(place, suffix).get(), mode);
    const bool writing = mode[0] == 'w';
    Ref fd = writing ? open_in_folder(place, suffix, {"O_WRONLY", "O_CREAT", "O_TRUNC"})
                     : open_in_folder(place, suffix, {"O_RDONLY"});
    try {
        return open_file(fd.get(), mode);
    } catch (const PyErrOccurred&) {
        SavedError saved;
        try {
            close_descriptor(fd.get());
        } catch (const PyErrOccurred&) {
        }
        throw;
    }
}

void remove_kept(const KeptPlace& place, const char* suffix) {
    static const Name dir_fd{"dir_fd"};
    if (!place.fd) {
        remove_file(kept_path(place, suffix).get());
        return;
    }
    Ref kwnames = own(PyTuple_Pack(1, dir_fd.get()));
    Ref op = os_value("remove");
    call_with_keywords(op.get(), {leaf_of(place, suffix), place.fd}, kwnames.get());
}

TargetLock::TargetLock(const KeptPlace& place) {
    constexpr int attempts = 25;
    constexpr double pause = 0.2;  // attempts - 1 pauses: about five seconds in all
    if (!place.exists()) return;
    fd_ = open_lock_file(place);
    if (!fd_) return;
    try {
        for (int i = 1; !lock_at_once(fd_.get()); ++i) {
            if (i == attempts)
                raise_format(PyExc_BlockingIOError,
                             "another run of the installer is rewriting the file: waited %d times "
                             "over about five seconds; it was left as it was",
                             attempts);
            sleep_seconds(pause);
        }
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        failure_of([&] { close_descriptor(fd_.get()); });
        rethrow(std::move(error));
    }
}

TargetLock::~TargetLock() {
    if (!fd_) return;
    // Closing lets the lock go; an error on its way stays the one to report.
    Ref error = take_error();
    failure_of([&] { close_descriptor(fd_.get()); });
    if (error) restore(std::move(error));
}

}  // namespace qv::installer
