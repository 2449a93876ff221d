// Line-anchored insertion: a block of text put into a text file directly
// behind the first line that contains an anchor text.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

// What stands between the anchor line and the inserted text.
enum class Insertion {
    after_line,         // nothing; the anchor line loses its line end
    after_two_lines,    // a copy of the one line after the anchor line
    after_three_lines,  // copies of the three lines after the anchor line
};

struct InsertionRequest {
    PyObject* file_path;
    PyObject* code_to_add;
    PyObject* target_line;
};

// Reads the file, inserts and rewrites it; a file without an anchor line is
// left alone and reported in one printed line. When `once` is set, a file
// that already holds `code_to_add` anywhere is left alone silently. Errors
// are thrown (PyErrOccurred).
void insert_code(Insertion kind, const InsertionRequest& request, bool once);

// insert_code with every ordinary error (an Exception) caught and reported in
// one printed line, "An error occurred: " and the error's text. Interrupts
// and exit requests go on to the caller.
void insert_code_reporting(Insertion kind, const InsertionRequest& request, bool once);

}  // namespace qv::installer
