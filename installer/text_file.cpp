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
    // On disk before it replaces the original, so that a crash right after
    // the replacement cannot leave an empty file behind.
    call_method(file, flush);
    Ref fd = call_method(file, fileno);
    call_method(os_module(), fsync, fd);
}

}  // namespace

Ref checked_path(PyObject* file_path) {
    static const Name path_like{"PathLike"};
    static const Name fsdecode{"fsdecode"};
    if (!PyUnicode_Check(file_path)) {
        Ref kind = attr(os_module(), path_like);
        if (check(PyObject_IsInstance(file_path, kind.get())) == 0)
            raise_format(PyExc_TypeError, "file_path must be a str or os.PathLike object, not %.200s",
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
    static const Name chmod{"chmod"};
    static const Name replace{"replace"};
    static const Name remove{"remove"};

    Ref os_path_module = os_path();
    Ref target = call_method(os_path_module.get(), realpath, path);
    Ref parts = call_method(os_path_module.get(), split, target);
    // Taken by position, so that a replaced os.path.split that answers
    // something else than a pair fails with the host's own error.
    Ref folder_part = own(PySequence_GetItem(parts.get(), 0));
    Ref name_part = own(PySequence_GetItem(parts.get(), 1));
    PyObject* folder = folder_part.get();
    PyObject* name = name_part.get();

    // Opening for appending changes nothing, and fails exactly where opening
    // for writing would (read-only file, missing rights).
    Ref probe = open_text(target.get(), "a");
    close_file(probe.get());

    Ref status = call_method(os_module(), stat, target);
    Ref mode = attr(status.get(), st_mode);
    Ref permission_mask = integer(07777);
    Ref permissions = own(PyNumber_And(mode.get(), permission_mask.get()));

    Ref fresh_path;
    Ref fresh = open_fresh(folder, name, fresh_path);
    try {
        // The original's permissions before any content goes in.
        call_method(os_module(), chmod, fresh_path, permissions);
        closing(fresh.get(), [&] {
            write_all(fresh.get(), lines);
            return Ref();
        });
        call_method(os_module(), replace, fresh_path, target);
    } catch (const PyErrOccurred&) {
        {
            SavedError saved;
            try {
                call_method(os_module(), remove, fresh_path);
            } catch (const PyErrOccurred&) {
                PyErr_Clear();  // the first error is the one to report
            }
        }
        throw;
    }
}

}  // namespace qv::installer
