// The rewrite through a fresh file: a kill at any instant leaves the
// original whole, and at worst the fresh file, which the next run removes.
#include "common/call.hpp"
#include "installer/fresh_files.hpp"
#include "installer/rewrite.hpp"

namespace qv::installer {

namespace {

const Name st_uid{"st_uid"};
const Name st_gid{"st_gid"};
const Name st_mode{"st_mode"};

Ref permission_bits(PyObject* status) {
    Ref mode = attr(status, st_mode);
    Ref mask = integer(07777);
    return own(PyNumber_And(mode.get(), mask.get()));
}

// Gives the fresh file the original's owner and group (where the platform
// has them), then its permission bits; the order matters, as a change of
// owner clears the set-user-ID bit. False where the fresh file cannot be
// made to match: a file system without modes (FAT, some network mounts)
// that gives it other bits, or no right to give it the owner.
bool take_owner_and_mode(PyObject* fresh_path, PyObject* original) {
    static const Name chown{"chown"};
    static const Name chmod{"chmod"};
    Ref fresh = status_of(fresh_path);
    if (has_attr(os_module(), chown)) {
        Ref uid = attr(original, st_uid);
        Ref gid = attr(original, st_gid);
        if (!compare(attr(fresh.get(), st_uid).get(), uid.get(), Py_EQ) ||
            !compare(attr(fresh.get(), st_gid).get(), gid.get(), Py_EQ)) {
            try {
                call_method(os_module(), chown, fresh_path, uid, gid);
            } catch (const PyErrOccurred&) {
                if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
                PyErr_Clear();
                return false;
            }
        }
    }
    Ref wanted = permission_bits(original);
    try {
        call_method(os_module(), chmod, fresh_path, wanted);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        Ref got = permission_bits(status_of(fresh_path).get());
        return compare(got.get(), wanted.get(), Py_EQ);
    }
    return true;
}

// Puts the synced fresh file in the original's place, unless the original
// changed since it was read. The fresh file is gone afterwards, whatever
// the outcome.
FreshResult put_in_place(const Target& t, const Snapshot& s, PyObject* fresh_path) {
    try {
        return while_held([&] {
            if (!unchanged(t, s)) {
                discard_fresh(fresh_path);
                return FreshResult{Outcome::changed};
            }
            try {
                replace_file(fresh_path, t.target.get());
            } catch (const PyErrOccurred&) {
                if (!refused_by_the_folder()) throw;
                PyErr_Clear();
                discard_fresh(fresh_path);
                return FreshResult{Outcome::in_place, "its folder lets no file be replaced"};
            }
            sync_folder(t.folder.get());
            return FreshResult{Outcome::done};
        });
    } catch (const PyErrOccurred&) {
        discard_fresh(fresh_path);
        throw;
    }
}

}  // namespace

void write_lines(PyObject* file, PyObject* lines) {
    static const Name write{"write"};
    const Py_ssize_t n = PyList_GET_SIZE(lines);
    for (Py_ssize_t i = 0; i < n; ++i) {
        check_interrupt();
        call_method(file, write, PyList_GET_ITEM(lines, i));
    }
}

FreshResult rewrite_through_fresh(const Target& t, const Snapshot& s, PyObject* lines) {
    FreshFile fresh;
    try {
        fresh = open_fresh(t.folder.get(), t.name.get());
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return {Outcome::in_place, "its folder takes no new file"};
    }
    bool matches = false;
    try {
        // Closed before it takes the original's place: Windows moves no open file.
        matches = closing(fresh.file.get(), [&] {
            if (!take_owner_and_mode(fresh.path.get(), s.status.get())) return false;
            write_lines(fresh.file.get(), lines);
            sync_file(fresh.file.get());
            return true;
        });
    } catch (const PyErrOccurred&) {
        discard_fresh(fresh.path.get());
        throw;
    }
    if (!matches) {
        discard_fresh(fresh.path.get());
        return {Outcome::in_place, "a new file there cannot take its owner or mode"};
    }
    return put_in_place(t, s, fresh.path.get());
}

}  // namespace qv::installer
