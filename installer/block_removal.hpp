// Removal of marked blocks of lines from a page or a script: a block starts at
// a line holding one of the start markers and runs through the line at which
// its opening and closing tokens balance out.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

struct BlockTokens {
    const char* opening;  // "<div" in a page, "{" in a script
    const char* closing;  // "</div>" in a page, "}" in a script
};

inline constexpr BlockTokens html_blocks{"<div", "</div>"};
inline constexpr BlockTokens script_blocks{"{", "}"};

// Reads the file, drops every block and rewrites the file (also when nothing
// was dropped). Every error is thrown (PyErrOccurred); nothing is printed.
void remove_blocks(const BlockTokens& tokens, PyObject* file_path, PyObject* start_markers);

}  // namespace qv::installer
