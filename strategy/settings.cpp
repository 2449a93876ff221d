#include "strategy/settings.hpp"

#include "common/call.hpp"
#include "host/services.hpp"
#include "strategy/module_namespace.hpp"

namespace qv {

namespace {

// A path is a text or an os.PathLike object. Anything else is refused, above
// all an integer, which the file functions would take as an open descriptor;
// what the file functions get is the plain text (or bytes) it stands for.
Ref checked_path(PyObject* path) {
    static const Name fspath{"__fspath__"};
    if (!PyUnicode_Check(path) && !has_attr(reinterpret_cast<PyObject*>(Py_TYPE(path)), fspath))
        raise_format(PyExc_TypeError, "file_path must be str or os.PathLike, not %.200s",
                     Py_TYPE(path)->tp_name);
    return file_system_path(path);
}

void close_file(PyObject* file) {
    static const Name close{"close"};
    call_method(file, close);
}

// Whether the error now set is the host's JSON decoding error (json's class,
// looked up now). The error stays set.
bool json_decode_error_set() {
    static const Name decode_error{"JSONDecodeError"};
    Ref error = Ref::steal(PyErr_GetRaisedException());
    bool matches = false;
    if (Ref kind = Ref::steal(PyObject_GetAttr(host::json_module(), decode_error.get()))) {
        matches = PyErr_GivenExceptionMatches(error.get(), kind.get()) != 0;
    } else {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(error.release());
    return matches;
}

}  // namespace

Ref read_data_from_file(PyObject* file_path) {
    Ref path = checked_path(file_path);
    Ref size = host::file_size(path.get());
    if (compare(size.get(), integer(0).get(), Py_EQ)) return Ref::borrow(Py_None);

    Ref file = host::open_file(path.get(), "r");
    Ref data;
    try {
        data = host::json_load(file.get());
    } catch (const PyErrOccurred&) {
        SavedError saved;
        close_file(file.get());
        throw;
    }
    close_file(file.get());
    return data;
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
    Ref path = file_system_path(host::path_join(folder.get(), "form_data.txt").get());

    Ref data = call(module_function(module, read_name).get(), path);
    close_file(host::open_file(path.get(), "w").get());  // the settings are consumed

    // Wait for the front end to write the file anew. A file caught while it
    // is being written is not yet a whole document: it is read again.
    while (compare(data.get(), Py_None, Py_EQ)) {
        check_interrupt();
        try {
            data = call(module_function(module, read_name).get(), path);
        } catch (const PyErrOccurred&) {
            if (!json_decode_error_set()) throw;
            PyErr_Clear();
        }
    }
    return call(module_function(module, process_name).get(), data);
}

}  // namespace qv
