#include "strategy/settings.hpp"

#include "common/call.hpp"
#include "common/files.hpp"
#include "host/services.hpp"
#include "strategy/module_namespace.hpp"

#include <cerrno>

namespace qv {

namespace {

// Whether the error now set says the file is not yet a whole document: the
// host's JSON decoding error (json's class, looked up now), or a decoding
// error of the text (a write cut inside a multi-byte character). The error
// stays set.
bool torn_document_error_set() {
    static const Name decode_error{"JSONDecodeError"};
    Ref error = Ref::steal(PyErr_GetRaisedException());
    bool matches = PyErr_GivenExceptionMatches(error.get(), PyExc_UnicodeDecodeError) != 0;
    if (!matches) {
        if (Ref kind = Ref::steal(PyObject_GetAttr(host::json_module(), decode_error.get()))) {
            matches = PyErr_GivenExceptionMatches(error.get(), kind.get()) != 0;
        } else {
            PyErr_Clear();
        }
    }
    PyErr_SetRaisedException(error.release());
    return matches;
}

// An OSError(code, message, path), as the host's own file functions raise.
[[noreturn]] void refuse_file(int code, const char* message, PyObject* path) {
    Ref args = own(Py_BuildValue("(isO)", code, message, path));
    PyErr_SetObject(PyExc_OSError, args.get());
    throw_error();
}

long long status_number(PyObject* status, const Name& field) {
    Ref value = attr(status, field);
    const long long n = PyLong_AsLongLong(value.get());
    if (n == -1 && PyErr_Occurred()) throw_error();
    return n;
}

// Whether `data` can hold the variant: a JSON document other than an object
// (null, a list, a text, a number, true or false) cannot, yet. Anything else
// (an object, or what a host's own reader gives) goes to process_data.
bool holds_no_variant(PyObject* data) {
    return compare(data, Py_None, Py_EQ) || PyList_Check(data) || PyUnicode_Check(data) ||
           PyLong_Check(data) || PyFloat_Check(data);
}

}  // namespace

Ref read_data_from_file(PyObject* file_path) {
    static const Name st_mode{"st_mode"};
    static const Name st_size{"st_size"};
    constexpr long long type_bits = 0170000, regular = 0100000, folder = 0040000;

    Ref path = checked_path(file_path);
    Ref status = host::file_status(path.get());
    const long long type = status_number(status.get(), st_mode) & type_bits;
    if (type == folder) refuse_file(EISDIR, "Is a directory", path.get());
    if (type != regular) refuse_file(EINVAL, "Not a regular file", path.get());
    Ref size = attr(status.get(), st_size);
    if (compare(size.get(), integer(0).get(), Py_EQ)) return Ref::borrow(Py_None);
    if (compare(size.get(), integer(settings_size_limit).get(), Py_GT))
        refuse_file(EFBIG, "Larger than a settings file can be (1 MiB)", path.get());

    Ref file = open_file(path.get(), "r");
    return closing(file.get(), [&] { return host::json_load(file.get()); });
}

Ref process_data(PyObject* data) {
    static const Name get{"get"};
    return call_method(data, get, text("option_menu_quorvex"), Py_None);
}

Ref take_settings_option(PyObject* module) {
    static const Name read_name{"read_data_from_file"};
    static const Name process_name{"process_data"};

    Ref appdata = host::environment("APPDATA");
    Ref folder = host::path_join(appdata.get(), "Brisquel_Roulette");
    host::make_folders(folder.get());
    Ref path = checked_path(host::path_join(folder.get(), "form_data.txt").get());

    Ref data = call(module_function(module, read_name).get(), path);
    close_file(open_file(path.get(), "w").get());  // the settings are consumed

    // Wait for the front end to write the file anew. A file caught while it
    // is being written is not yet a whole document: it is read again.
    while (holds_no_variant(data.get())) {
        check_interrupt();
        try {
            data = call(module_function(module, read_name).get(), path);
        } catch (const PyErrOccurred&) {
            if (!torn_document_error_set()) throw;
            PyErr_Clear();
        }
        if (holds_no_variant(data.get())) host::sleep(real(settings_pause).get());
    }
    return call(module_function(module, process_name).get(), data);
}

}  // namespace qv
