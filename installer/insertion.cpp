#include "installer/insertion.hpp"

#include "common/call.hpp"
#include "common/files.hpp"
#include "installer/text_file.hpp"

namespace qv::installer {

namespace {

bool contains(PyObject* line, PyObject* part) { return check(PySequence_Contains(line, part)) != 0; }

// Whether the whole text of the file holds `code` (across line ends).
bool holds(PyObject* lines, PyObject* code) {
    Ref empty = text("");
    Ref whole = own(PyUnicode_Join(empty.get(), lines));
    return contains(whole.get(), code);
}

// The anchor line, just appended as the last element of new_lines, without its
// trailing line feeds (only "\n" is taken off).
void drop_line_end(PyObject* new_lines, PyObject* line) {
    static const Name endswith{"endswith"};
    static const Name rstrip{"rstrip"};
    Ref line_feed = text("\n");
    if (!truthy(call_method(line, endswith, line_feed).get())) return;
    Ref stripped = call_method(line, rstrip, line_feed);
    check(PyList_SetItem(new_lines, PyList_GET_SIZE(new_lines) - 1, stripped.release()));
}

// Copies of the `count` lines after position i, when that many follow it.
void copy_following(PyObject* new_lines, PyObject* lines, Py_ssize_t i, Py_ssize_t count) {
    if (i + count >= PyList_GET_SIZE(lines)) return;
    for (Py_ssize_t k = 1; k <= count; ++k) append(new_lines, PyList_GET_ITEM(lines, i + k));
}

void report_not_found(PyObject* target_line) {
    Ref message = own(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.",
                                           target_line));
    print_line(message.get());
}

// The error's text, or its kind where it has none (a MemoryError).
Ref error_text(PyObject* error) {
    Ref shown = own(PyObject_Str(error));
    if (PyUnicode_GET_LENGTH(shown.get()) > 0) return shown;
    return own(PyUnicode_FromString(Py_TYPE(error)->tp_name));
}

// The line that reports an error: "An error occurred: ", the error's text,
// then its notes in parentheses (among them the rewrite's word on what became
// of the file). Notes that are not a list of texts are left out.
Ref error_line(PyObject* error) {
    static const Name notes_name{"__notes__"};
    Ref line = own(PyUnicode_FromFormat("An error occurred: %U", error_text(error).get()));
    PyObject* notes = PyObject_GetAttr(error, notes_name.get());
    if (notes == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_error();
        PyErr_Clear();
        return line;
    }
    Ref owned_notes = Ref::steal(notes);
    if (!PyList_CheckExact(notes) || PyList_GET_SIZE(notes) == 0) return line;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(notes); ++i)
        if (!PyUnicode_CheckExact(PyList_GET_ITEM(notes, i))) return line;
    Ref separator = text("; ");
    Ref joined = own(PyUnicode_Join(separator.get(), notes));
    return own(PyUnicode_FromFormat("%U (%U)", line.get(), joined.get()));
}

// The new lines: the file's lines with the text put in after the anchor
// line, or an empty Ref (with the not-found line printed) when no line holds
// the anchor text.
Ref inserted(Insertion kind, const InsertionRequest& request, bool once, PyObject* lines) {
    if (once && holds(lines, request.code_to_add)) return Ref();

    Ref new_lines = new_list();
    bool found = false;
    const Py_ssize_t n = PyList_GET_SIZE(lines);
    for (Py_ssize_t i = 0; i < n; ++i) {
        check_interrupt();
        PyObject* line = PyList_GET_ITEM(lines, i);
        append(new_lines.get(), line);
        // The anchor test runs on every line, also after the insertion.
        if (!contains(line, request.target_line) || found) continue;
        switch (kind) {
            case Insertion::after_line:
                drop_line_end(new_lines.get(), line);
                break;
            case Insertion::after_two_lines:
                copy_following(new_lines.get(), lines, i, 1);
                break;
            case Insertion::after_three_lines:
                copy_following(new_lines.get(), lines, i, 3);
                break;
        }
        append(new_lines.get(), request.code_to_add);
        found = true;
    }
    if (!found) {
        report_not_found(request.target_line);
        return Ref();
    }
    return new_lines;
}

}  // namespace

void insert_code(Insertion kind, const InsertionRequest& request, bool once) {
    Ref path = checked_path(request.file_path);
    edit_text_file(path.get(), [&](PyObject* lines) { return inserted(kind, request, once, lines); });
}

void insert_code_reporting(Insertion kind, const InsertionRequest& request, bool once) {
    try {
        insert_code(kind, request, once);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        Ref error = Ref::steal(PyErr_GetRaisedException());
        Ref message;
        try {
            message = error_line(error.get());
        } catch (const PyErrOccurred&) {
            // The error's text could not be made: that error goes on, with
            // the first one as its context.
            PyObject* newer = PyErr_GetRaisedException();
            PyException_SetContext(newer, error.release());
            PyErr_SetRaisedException(newer);
            throw;
        }
        print_line(message.get());
    }
}

}  // namespace qv::installer
