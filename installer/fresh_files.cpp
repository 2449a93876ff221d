#include "installer/fresh_files.hpp"

#include "common/call.hpp"
#include "installer/file_system.hpp"

#include <string_view>

namespace qv::installer {

namespace {

constexpr std::string_view tag = ".quorvex-";
constexpr std::string_view fresh_suffix = ".tmp";
constexpr std::string_view backup_suffix = ".bak";
constexpr std::size_t token_digits = 16;

Ref made_name(PyObject* folder, PyObject* name, std::string_view suffix) {
    static const Name urandom{"urandom"};
    static const Name hex{"hex"};
    Ref token = call_method(os_module(), urandom, integer(token_digits / 2));
    Ref digits = call_method(token.get(), hex);
    // %S, not %U: both come from host functions (os.path.split, bytes.hex)
    // that a host may replace, and %U reads its argument as a text unchecked.
    Ref leaf = own(PyUnicode_FromFormat(".%S.quorvex-%S%s", name, digits.get(), suffix.data()));
    return joined(folder, leaf.get());
}

// Whether `entry` is `prefix` ("." + the file's name + ".quorvex-"), 16 hex
// digits and `suffix`.
bool is_kept_name(PyObject* entry, PyObject* prefix, std::string_view suffix) {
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

// A claim on the file just made at `path`, where that name still stands for
// it once claimed (another run may have removed it in between).
Ref claimed_as_made(PyObject* path) {
    Ref claim = claimed(path);
    if (!claim || !services().fcntl) return claim;
    static const Name fstat{"fstat"};
    Ref now;
    Ref error = failure_of([&] { now = status_of(path); });
    if (error) {
        let_go(claim.get());
        if (!PyErr_GivenExceptionMatches(error.get(), PyExc_OSError)) rethrow(std::move(error));
        return Ref();
    }
    if (!same_file(now.get(), call_method(os_module(), fstat, claim).get())) {
        let_go(claim.get());
        return Ref();
    }
    return claim;
}

void empty_file(PyObject* path) {
    Ref file = open_file(path, "wb");
    close_file(file.get());
}

// The folder's entries, or an empty Ref where it cannot be listed: then it
// holds nothing that this run could find, and the rewrite itself reports
// what is wrong.
Ref entries_of(PyObject* folder) {
    try {
        return folder_entries(folder);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return Ref();
    }
}

// Removes a left file; false where the folder refuses it (other errors
// leave it for a later run as well, and are passed over).
bool remove_left(PyObject* path) {
    try {
        remove_file(path);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        const bool refused = refused_by_the_folder();
        PyErr_Clear();
        return !refused;
    }
    return true;
}

// put_back_left_originals over a listing; false where an original that
// is no longer needed could not be removed for the folder's refusal.
bool put_back(PyObject* folder, PyObject* name, PyObject* entries, PyObject* prefix,
              Ref* kept = nullptr) {
    bool all_removed = true;
    const Ref target = joined(folder, name);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
        PyObject* entry = PyList_GET_ITEM(entries, i);
        if (!is_kept_name(entry, prefix, backup_suffix)) continue;
        Ref path = joined(folder, entry);
        const Claim claim(claimed(path.get()));
        if (!claim) continue;  // another run's, under way (or gone)
        if (!exists(target.get())) {
            if (kept != nullptr) *kept = path.copy();
            replace_file(path.get(), target.get());
        } else if (!remove_left(path.get()))
            all_removed = false;
    }
    return all_removed;
}

Ref prefix_of(PyObject* name) { return own(PyUnicode_FromFormat(".%U%s", name, tag.data())); }

}  // namespace

FreshFile open_fresh(PyObject* folder, PyObject* name) {
    constexpr int attempts = 100;
    for (int i = 0;; ++i) {
        Ref path = made_name(folder, name, fresh_suffix);
        Ref file;
        try {
            file = open_file(path.get(), "x");
        } catch (const PyErrOccurred&) {
            if (i + 1 == attempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
            continue;
        }
        // Claimed at once; another run that took it for a left one in the
        // instant between removes it, and this run makes another.
        Claim claim;
        Ref error = failure_of([&] { claim = Claim(claimed_as_made(path.get())); });
        if (!error && claim) return FreshFile{std::move(path), std::move(file), std::move(claim)};
        failure_of([&] { close_file(file.get()); });
        if (error) rethrow(std::move(error));
        if (i + 1 == attempts) raise(PyExc_FileExistsError, "no fresh file could be made");
    }
}

Ref backup_path(PyObject* folder, PyObject* name) { return made_name(folder, name, backup_suffix); }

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

void put_back_left_originals(PyObject* folder, PyObject* name, Ref* kept) {
    if (!PyUnicode_CheckExact(name)) return;  // a host's split gave no name of a file
    Ref entries = entries_of(folder);
    if (entries) put_back(folder, name, entries.get(), prefix_of(name).get(), kept);
}

bool remove_left_fresh_files(PyObject* folder, PyObject* name) {
    if (!PyUnicode_CheckExact(name)) return true;  // a host's split gave no name of a file
    Ref entries = entries_of(folder);
    if (!entries) return true;
    Ref prefix = prefix_of(name);
    bool all_removed = put_back(folder, name, entries.get(), prefix.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
        PyObject* entry = PyList_GET_ITEM(entries.get(), i);
        if (!is_kept_name(entry, prefix.get(), fresh_suffix)) continue;
        Ref path = joined(folder, entry);
        const Claim claim(claimed(path.get()));
        if (!claim) continue;  // another run's, under way (or gone)
        if (!remove_left(path.get())) all_removed = false;
    }
    return all_removed;
}

}  // namespace qv::installer
