#include "installer/fresh_files.hpp"

#include "common/call.hpp"
#include "installer/file_system.hpp"

#include <string_view>

namespace qv::installer {

namespace {

constexpr std::string_view tag = ".quorvex-";
constexpr std::string_view suffix = ".tmp";
constexpr std::size_t token_digits = 16;

Ref fresh_name(PyObject* folder, PyObject* name) {
    static const Name urandom{"urandom"};
    static const Name hex{"hex"};
    Ref token = call_method(os_module(), urandom, integer(token_digits / 2));
    Ref digits = call_method(token.get(), hex);
    // %S, not %U: both come from host functions (os.path.split, bytes.hex)
    // that a host may replace, and %U reads its argument as a text unchecked.
    Ref leaf = own(PyUnicode_FromFormat(".%S.quorvex-%S.tmp", name, digits.get()));
    return joined(folder, leaf.get());
}

// Whether `entry` is the name of a fresh file: `prefix` ("." + the file's
// name + ".quorvex-"), 16 hex digits, ".tmp".
bool is_fresh_name(PyObject* entry, PyObject* prefix) {
    if (!PyUnicode_CheckExact(entry)) return false;
    const Py_ssize_t start = PyUnicode_GET_LENGTH(prefix);
    const auto digits = static_cast<Py_ssize_t>(token_digits);
    const auto tail = static_cast<Py_ssize_t>(suffix.size());
    if (PyUnicode_GET_LENGTH(entry) != start + digits + tail) return false;
    if (check(static_cast<int>(PyUnicode_Tailmatch(entry, prefix, 0, start, -1))) == 0) return false;
    Ref end = text(suffix);
    if (check(static_cast<int>(PyUnicode_Tailmatch(entry, end.get(), start + digits,
                                                   start + digits + tail, 1))) == 0)
        return false;
    for (Py_ssize_t i = start; i < start + digits; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(entry, i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void empty_file(PyObject* path) {
    Ref file = open_file(path, "wb");
    close_file(file.get());
}

}  // namespace

FreshFile open_fresh(PyObject* folder, PyObject* name) {
    constexpr int attempts = 100;
    for (int i = 0;; ++i) {
        Ref path = fresh_name(folder, name);
        try {
            Ref file = open_file(path.get(), "x");
            return FreshFile{std::move(path), std::move(file)};
        } catch (const PyErrOccurred&) {
            if (i + 1 == attempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
        }
    }
}

void discard_fresh(PyObject* path) {
    SavedError saved;
    try {
        remove_file(path);
    } catch (const PyErrOccurred&) {
        if (!refused_by_the_folder()) {
            PyErr_Clear();
            return;
        }
        PyErr_Clear();
        try {
            empty_file(path);
        } catch (const PyErrOccurred&) {
            PyErr_Clear();
        }
    }
}

bool remove_left_fresh_files(PyObject* folder, PyObject* name) {
    if (!PyUnicode_CheckExact(name)) return true;  // a host's split gave no name of a file
    Ref prefix = own(PyUnicode_FromFormat(".%U%s", name, tag.data()));
    Ref entries;
    try {
        entries = folder_entries(folder);
    } catch (const PyErrOccurred&) {
        // A folder that cannot be listed holds nothing to remove that this
        // run could find; the rewrite itself reports what is wrong.
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return true;
    }
    bool all_removed = true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
        PyObject* entry = PyList_GET_ITEM(entries.get(), i);
        if (!is_fresh_name(entry, prefix.get())) continue;
        Ref path = joined(folder, entry);
        try {
            remove_file(path.get());
        } catch (const PyErrOccurred&) {
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            if (refused_by_the_folder()) all_removed = false;
            PyErr_Clear();
        }
    }
    return all_removed;
}

}  // namespace qv::installer
