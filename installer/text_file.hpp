// Whole-file text reading and rewriting in the host's default text mode:
// the platform's default encoding both ways, every line end read as "\n",
// every "\n" written as the platform's line end.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

// The file path as a str. Only a str or an os.PathLike object is taken (so an
// integer is never used as an open file descriptor); anything else is a
// TypeError.
Ref checked_path(PyObject* file_path);

// All lines of the file, as a list of str, each with its "\n" (the last one
// may have none). The file is closed on every path.
Ref read_lines(PyObject* path);

// Replaces the file's content by the elements of `lines`, written in order.
//
// The new content goes to a fresh file beside the original (beside the final
// target when the path is a symbolic link), which takes over the original's
// permission bits and then replaces it in one step. A failure at any point
// leaves the original as it was and removes the fresh file. A file that the
// caller may not write is refused before anything is written, as opening it
// for writing would be.
void rewrite(PyObject* path, PyObject* lines);

}  // namespace qv::installer
