// Whole-file text reading and rewriting in the host's default text mode:
// the platform's default encoding both ways, every line end read as "\n",
// every "\n" written as the platform's line end.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

// The file path as a str. A str, bytes or an os.PathLike object is taken, as
// the host's file functions take them; anything else (above all an integer,
// which those functions would use as an open file descriptor) is a TypeError.
Ref checked_path(PyObject* file_path);

// All lines of the file, as a list of str, each with its "\n" (the last one
// may have none). The file is closed on every path.
Ref read_lines(PyObject* path);

// Replaces the file's content by the elements of `lines`, written in order.
// A file that the caller may not write is refused before anything is
// written, as opening it for writing would be.
//
// Guarded: the new content goes to a fresh file beside the original (beside
// the final target when the path is a symbolic link), which takes over the
// original's permission bits and then replaces it in one step. A target that
// another program holds open (Windows refuses the replacement) is tried again
// a few times over about a second. A failure at any point leaves the original
// as it was and closes and removes the fresh file.
//
// In place, where the folder takes no fresh file or the file has further
// hard links (which a replacement would leave on the old text): the original
// bytes are kept in memory and written back when the rewrite fails part-way.
//
// An error that ends either way carries a note (BaseException.add_note) that
// says what became of the file, where there is more to say than the error.
void rewrite(PyObject* path, PyObject* lines);

}  // namespace qv::installer
