#include "installer/text_file.hpp"

#include "common/call.hpp"
#include "installer/services.hpp"

namespace qv::installer {

namespace {

// Runs body(), then closes the file. When body fails, the file is closed all
// the same and body's error goes on (a failing close then takes its place,
// with body's error as its context, as a `with` block does).
template <class F>
auto closing(PyObject* file, F&& body) {
    decltype(body()) result;
    try {
        result = body();
    } catch (const PyErrOccurred&) {
        {
            SavedError saved;
            try {
                close_file(file);
            } catch (const PyErrOccurred&) {
            }
        }
        throw;
    }
    close_file(file);
    return result;
}

// A name for the fresh file: hidden, beside the target, unlikely to be taken.
Ref fresh_name(PyObject* folder, PyObject* name) {
    static const Name urandom{"urandom"};
    static const Name hex{"hex"};
    static const Name join{"join"};
    Ref token = call_method(os_module(), urandom, integer(6));
    Ref digits = call_method(token.get(), hex);
    // %S, not %U: both come from host functions (os.path.split, bytes.hex)
    // that a host may replace, and %U reads its argument as a text unchecked.
    Ref leaf = own(PyUnicode_FromFormat(".%S.%S.tmp", name, digits.get()));
    return call_method(os_path().get(), join, folder, leaf);
}

// Opens a fresh file for writing beside the target; a name that is already
// taken is passed over.
Ref open_fresh(PyObject* folder, PyObject* name, Ref& fresh_path) {
    constexpr int attempts = 100;
    for (int i = 0;; ++i) {
        fresh_path = fresh_name(folder, name);
        try {
            return open_text(fresh_path.get(), "x");
        } catch (const PyErrOccurred&) {
            if (i + 1 == attempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
        }
    }
}

// Writes the lines and puts them on disk, so that a crash right after a
// replacement cannot leave an empty file behind.
void write_all(PyObject* file, PyObject* lines) {
    static const Name write{"write"};
    static const Name flush{"flush"};
    static const Name fileno{"fileno"};
    static const Name fsync{"fsync"};
    const Py_ssize_t n = PyList_GET_SIZE(lines);
    for (Py_ssize_t i = 0; i < n; ++i) {
        check_interrupt();
        call_method(file, write, PyList_GET_ITEM(lines, i));
    }
    call_method(file, flush);
    Ref fd = call_method(file, fileno);
    call_method(os_module(), fsync, fd);
}

// Adds a note to the error now set, which stays set; a note that cannot be
// added is left out, the error is the one to report.
void add_note(PyObject* note) {
    static const Name op{"add_note"};
    Ref error = Ref::steal(PyErr_GetRaisedException());
    if (PyObject* done = PyObject_CallMethodOneArg(error.get(), op.get(), note)) {
        Py_DECREF(done);
    } else {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(error.release());
}

// Removes the fresh file after a failure; the failure is the one to report.
void remove_quietly(PyObject* fresh_path) {
    static const Name remove{"remove"};
    SavedError saved;
    try {
        call_method(os_module(), remove, fresh_path);
    } catch (const PyErrOccurred&) {
        PyErr_Clear();
    }
}

// The fresh file filled: the original's permissions first, then the content.
// It is closed before a failure removes it, as Windows removes no open file.
void fill_fresh(PyObject* fresh, PyObject* fresh_path, PyObject* permissions, PyObject* lines) {
    static const Name chmod{"chmod"};
    try {
        closing(fresh, [&] {
            call_method(os_module(), chmod, fresh_path, permissions);
            write_all(fresh, lines);
            return Ref();
        });
    } catch (const PyErrOccurred&) {
        remove_quietly(fresh_path);
        throw;
    }
}

// Whether the error now set is one that a file held open by another program
// gives on Windows (sharing violation or access denied: PermissionError).
bool held_open() { return PyErr_ExceptionMatches(PyExc_PermissionError) != 0; }

// os.replace(fresh, target), tried again while another program holds the
// target open, with pauses through the host's time.sleep. On failure the
// fresh file is removed.
void replace_held(PyObject* fresh_path, PyObject* target) {
    static const Name replace{"replace"};
    constexpr int attempts = 6;
    constexpr double pause = 0.2;  // attempts - 1 pauses: about a second in all
    try {
        for (int i = 1;; ++i) {
            try {
                call_method(os_module(), replace, fresh_path, target);
                return;
            } catch (const PyErrOccurred&) {
                if (!held_open()) throw;
                if (i == attempts) {
                    Ref note = own(PyUnicode_FromFormat(
                        "the file is held by another program: tried %d times over about a second; "
                        "it was left as it was",
                        attempts));
                    add_note(note.get());
                    throw;
                }
                PyErr_Clear();
            }
            sleep_seconds(pause);
        }
    } catch (const PyErrOccurred&) {
        remove_quietly(fresh_path);
        throw;
    }
}

Ref read_bytes(PyObject* path) {
    static const Name read{"read"};
    Ref file = open_text(path, "rb");
    return closing(file.get(), [&] { return call_method(file.get(), read); });
}

// Writes the original bytes back over a rewrite that failed part-way, and
// notes on the error now set (which stays set) what became of the file.
void write_back(PyObject* target, PyObject* original, const char* why) {
    static const Name write{"write"};
    const char* outcome = "its original text was written back";
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref second;  // the error of the write-back, if it fails too
    try {
        Ref file = open_text(target, "wb");
        closing(file.get(), [&] { return call_method(file.get(), write, original); });
    } catch (const PyErrOccurred&) {
        second = Ref::steal(PyErr_GetRaisedException());
        outcome = "writing its original text back failed too";
    }
    PyErr_SetRaisedException(error.release());
    Ref note = second ? own(PyUnicode_FromFormat("the file was rewritten in place (%s); %s: %S",
                                                 why, outcome, second.get()))
                      : own(PyUnicode_FromFormat("the file was rewritten in place (%s); %s", why,
                                                 outcome));
    add_note(note.get());
}

// The rewrite where no fresh file can take the original's place.
void rewrite_in_place(PyObject* target, PyObject* lines, const char* why) {
    Ref original = read_bytes(target);
    Ref file = open_text(target, "w");  // a failure here has changed nothing
    try {
        closing(file.get(), [&] {
            write_all(file.get(), lines);
            return Ref();
        });
    } catch (const PyErrOccurred&) {
        write_back(target, original.get(), why);
        throw;
    }
}

}  // namespace

Ref checked_path(PyObject* file_path) {
    static const Name path_like{"PathLike"};
    static const Name fsdecode{"fsdecode"};
    if (!PyUnicode_Check(file_path) && !PyBytes_Check(file_path)) {
        Ref kind = attr(os_module(), path_like);
        if (check(PyObject_IsInstance(file_path, kind.get())) == 0)
            raise_format(PyExc_TypeError,
                         "file_path must be a str, bytes or os.PathLike object, not %.200s",
                         Py_TYPE(file_path)->tp_name);
    }
    // The plain text the path stands for: a text subclass (or what a
    // replaced os.fsdecode answers) could also be an index, which the file
    // functions would take as an open descriptor.
    Ref decoded = call_method(os_module(), fsdecode, file_path);
    return own(PyUnicode_FromObject(decoded.get()));
}

Ref read_lines(PyObject* path) {
    static const Name readlines{"readlines"};
    Ref file = open_text(path, "r");
    return closing(file.get(), [&] {
        Ref lines = call_method(file.get(), readlines);
        return own(PySequence_List(lines.get()));
    });
}

void rewrite(PyObject* path, PyObject* lines) {
    static const Name realpath{"realpath"};
    static const Name split{"split"};
    static const Name stat{"stat"};
    static const Name st_mode{"st_mode"};
    static const Name st_nlink{"st_nlink"};

    Ref os_path_module = os_path();
    Ref target = call_method(os_path_module.get(), realpath, path);
    Ref parts = call_method(os_path_module.get(), split, target);
    // Taken by position, so that a replaced os.path.split that answers
    // something else than a pair fails with the host's own error.
    Ref folder_part = own(PySequence_GetItem(parts.get(), 0));
    Ref name_part = own(PySequence_GetItem(parts.get(), 1));

    // Opening for appending changes nothing, and fails exactly where opening
    // for writing would (read-only file, missing rights).
    Ref probe = open_text(target.get(), "a");
    close_file(probe.get());

    Ref status = call_method(os_module(), stat, target);
    Ref links = attr(status.get(), st_nlink);
    if (compare(links.get(), integer(1).get(), Py_GT))
        return rewrite_in_place(target.get(), lines, "it has more than one link");
    Ref mode = attr(status.get(), st_mode);
    Ref permission_mask = integer(07777);
    Ref permissions = own(PyNumber_And(mode.get(), permission_mask.get()));

    Ref fresh_path;
    Ref fresh;
    try {
        fresh = open_fresh(folder_part.get(), name_part.get(), fresh_path);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return rewrite_in_place(target.get(), lines, "its folder takes no new file");
    }
    fill_fresh(fresh.get(), fresh_path.get(), permissions.get(), lines);
    replace_held(fresh_path.get(), target.get());
}

}  // namespace qv::installer
