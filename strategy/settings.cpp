#include "strategy/settings.hpp"

#include "common/call.hpp"
#include "common/files.hpp"
#include "host/services.hpp"
#include "strategy/module_namespace.hpp"

namespace qv {

namespace {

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
