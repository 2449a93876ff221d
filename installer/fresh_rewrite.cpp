// The rewrite through a fresh file: a kill at any instant leaves the
// original whole, and at worst the fresh file, which the next run removes
// (on Windows, where the replacement sets the original aside on its way,
// the original under its backup name, which the next run puts back).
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

Ref attribute_names(PyObject* path) {
    static const Name listxattr{"listxattr"};
    return own(PySequence_List(call_method(os_module(), listxattr, path).get()));
}

// Gives the fresh file the original's extended attributes (among them its
// access control list, system.posix_acl_access), and takes off any it got
// that the original has not (an ACL its folder passes on): where the
// platform has them (Linux). False where one cannot be given or taken off
// (a namespace this user may not write, a file system without them): the
// file is then rewritten in place, which keeps them.
bool take_extended_attributes(PyObject* fresh_path, PyObject* original_path) {
    static const Name getxattr{"getxattr"};
    static const Name setxattr{"setxattr"};
    static const Name removexattr{"removexattr"};
    if (!has_attr(os_module(), getxattr)) return true;
    Ref names;
    try {
        names = attribute_names(original_path);
    } catch (const PyErrOccurred&) {
        // A file system that keeps none has none to keep.
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return true;
    }
    try {
        Ref fresh_names = attribute_names(fresh_path);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fresh_names.get()); ++i) {
            PyObject* name = PyList_GET_ITEM(fresh_names.get(), i);
            if (check(PySequence_Contains(names.get(), name)) == 0)
                call_method(os_module(), removexattr, fresh_path, name);
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
            PyObject* name = PyList_GET_ITEM(names.get(), i);
            Ref value = call_method(os_module(), getxattr, original_path, name);
            call_method(os_module(), setxattr, fresh_path, name, value);
        }
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return false;
    }
    return true;
}

// The file's status once the fresh file is in its place, where it is still
// what the fresh file was (the same size and time of its last write): no
// other program wrote to it since. Else empty.
Ref status_left(const Target& t, PyObject* fresh_status) {
    Ref now = status_of(t.target.get());
    return same_writes(now.get(), fresh_status) ? std::move(now) : Ref();
}

// One replacement: true when the original's place is taken; false when
// another program began writing the original after it was last checked
// (it opened the file just before it was replaced, and writes to it still):
// the original, which the replacement kept under the backup name, is then
// put back in its place, with what that program wrote and will write, and
// the fresh file is gone. On failure the error is set with the original
// where it was, put back from where a failed replacement set it aside;
// where it cannot be put back, the error says where it is kept (and is no
// refusal to meet in place: the file's name is free).
bool replace_original(const Target& t, const Snapshot& s, PyObject* fresh_path, PyObject* backup,
                      bool& replacing) {
    // The original claimed before it gets its second name, so that another
    // run does not take that name for one a stopped run left.
    Claim original(claimed(t.target.get()));
    try {
        replace_keeping(fresh_path, t.target.get(), backup);
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        original.release();  // this run puts it back itself
        Ref kept;
        Ref second = failure_of([&] { put_back_left_originals(t.folder.get(), t.name.get(), &kept); });
        if (!second) rethrow(std::move(error));
        replacing = false;
        if (!kept) rethrow(std::move(second));  // the folder could not even be listed
        Ref first = own(PyObject_Str(error.get()));
        raise_format(PyExc_OSError,
                     "%R was set aside by a replacement that failed (%U), and could not be put "
                     "back (%S); its original text is kept in %R, and the next run puts it back",
                     t.path.get(), first.get(), second.get(), kept.get());
    }
    if (!exists(backup)) return true;  // no second name where the file system makes none
    if (!same_writes(status_of(backup).get(), s.status.get())) {
        replace_file(backup, t.target.get());
        return false;
    }
    // No longer needed; where it cannot go now, the next run removes it.
    failure_of([&] { remove_file(backup); });
    return true;
}

// Puts the synced fresh file in the original's place, unless the original
// changed since it was read. The fresh file is gone afterwards, whatever
// the outcome. A refusal that may come from another program's open file is
// tried again; one that lasts, or that is no held file (refused_by_the_folder),
// sends the rewrite in place.
WriteResult put_in_place(const Target& t, const Snapshot& s, PyObject* fresh_path) {
    bool replacing = false;  // whether the last error is the replacement's own
    try {
        Ref fresh_status = status_of(fresh_path);
        // Made before the last check, which then comes as close as it can
        // to the replacement.
        Ref backup = backup_path(t.folder.get(), t.name.get());
        return while_held([&] {
            replacing = false;
            if (!unchanged(t, s)) {
                discard_fresh(fresh_path);
                return WriteResult{Outcome::changed};
            }
            replacing = true;
            const bool placed = replace_original(t, s, fresh_path, backup.get(), replacing);
            replacing = false;
            if (!placed) return WriteResult{Outcome::changed};
            sync_folder(t.folder.get());
            return WriteResult{Outcome::done, nullptr, status_left(t, fresh_status.get())};
        });
    } catch (const PyErrOccurred&) {
        // A file held open for good (as a reader holds it: Windows then
        // replaces it neither by a rename nor by ReplaceFileW) may still be
        // written, which is where a plain rewrite would have written it.
        const bool held = replacing && held_by_another_program();
        const bool refused = replacing && (held || refused_by_the_folder());
        if (refused) PyErr_Clear();
        discard_fresh(fresh_path);
        if (!refused) throw;
        return WriteResult{Outcome::in_place, held ? "another program holds it open"
                                                   : "its folder lets no file be replaced"};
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

WriteResult rewrite_through_fresh(const Target& t, const Snapshot& s, PyObject* lines) {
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
            // The attributes first: an access control list sets the mode's
            // bits, which the mode then sets as the original has them.
            if (!take_extended_attributes(fresh.path.get(), t.target.get())) return false;
            if (!take_owner_and_mode(fresh.path.get(), s.status.get())) return false;
            write_lines(fresh.file.get(), lines);
            sync_file(fresh.file.get());
            return true;
        });
        matches = matches && keep_attributes(fresh.path.get(), s.status.get());
    } catch (const PyErrOccurred&) {
        discard_fresh(fresh.path.get());
        throw;
    }
    if (!matches) {
        discard_fresh(fresh.path.get());
        return {Outcome::in_place,
                "a new file there cannot take its owner, mode or extended attributes"};
    }
    return put_in_place(t, s, fresh.path.get());
}

}  // namespace qv::installer
