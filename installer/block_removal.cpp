#include "installer/block_removal.hpp"

#include "common/call.hpp"
#include "common/files.hpp"
#include "installer/text_file.hpp"

#include <cstdint>
#include <limits>

namespace qv::installer {

namespace {

// Whether the line holds any of the markers; the markers are walked anew for
// every line and the walk stops at the first one found.
bool starts_block(PyObject* line, PyObject* start_markers) {
    Ref markers = own(PyObject_GetIter(start_markers));
    while (Ref marker = Ref::steal(PyIter_Next(markers.get()))) {
        check_interrupt();  // the host's markers may never run out
        if (check(PySequence_Contains(line, marker.get())) != 0) return true;
    }
    if (PyErr_Occurred()) throw_error();
    return false;
}

// a + b, or OverflowError where a 64-bit count cannot hold it. The host's own
// str.count never gets there; a host whose lines count otherwise might.
std::int64_t add_checked(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if ((b > 0 && a > most - b) || (b < 0 && a < least - b))
        raise(PyExc_OverflowError, "the block's open count does not fit in 64 bits");
    return a + b;
}

std::int64_t subtract_checked(std::int64_t a, std::int64_t b) {
    if (b == std::numeric_limits<std::int64_t>::min())
        raise(PyExc_OverflowError, "the block's open count does not fit in 64 bits");
    return add_checked(a, -b);
}

// Occurrences of the token in the line, left to right without overlaps.
std::int64_t occurrences(PyObject* line, PyObject* token) {
    static const Name count{"count"};
    Ref n = call_method(line, count, token);
    const long long value = PyLong_AsLongLong(n.get());
    if (value == -1 && PyErr_Occurred()) throw_error();
    return value;
}

// The lines that stay once the blocks are taken out.
Ref kept_lines(const BlockTokens& tokens, PyObject* lines, PyObject* start_markers) {
    Ref opening = text(tokens.opening);
    Ref closing = text(tokens.closing);

    Ref kept = new_list();
    bool in_block = false;
    std::int64_t open_count = 0;  // opening minus closing tokens since the block's first line
    const Py_ssize_t n = PyList_GET_SIZE(lines);
    for (Py_ssize_t i = 0; i < n; ++i) {
        check_interrupt();
        PyObject* line = PyList_GET_ITEM(lines, i);
        // A marker inside a running block starts the count again at its line.
        if (starts_block(line, start_markers)) {
            in_block = true;
            open_count = 0;
        }
        if (in_block) {
            open_count = add_checked(open_count, occurrences(line, opening.get()));
            open_count = subtract_checked(open_count, occurrences(line, closing.get()));
            if (open_count <= 0) in_block = false;
            continue;
        }
        append(kept.get(), line);
    }
    return kept;
}

}  // namespace

void remove_blocks(const BlockTokens& tokens, PyObject* file_path, PyObject* start_markers) {
    Ref path = checked_path(file_path);
    edit_text_file(path.get(), [&](PyObject* lines) {
        return kept_lines(tokens, lines, start_markers);
    });
}

}  // namespace qv::installer
