// Whole-file text editing in the host's default text mode (the platform's
// default encoding both ways, every line end read as "\n", every "\n"
// written as the platform's line end), kept whole at every instant.
#pragma once

#include "common/ref.hpp"

#include <functional>

namespace qv::installer {

// What an edit makes of the file's lines: the new lines (a list of str), or
// an empty Ref to leave the file alone.
using Edit = std::function<Ref(PyObject* lines)>;

// Reads the file at `path` (a str or bytes, as checked_path gives it, and
// as errors name it) as lines, and
// writes back what `edit` makes of them. A file that the caller may not
// write is refused before anything is written, as opening it for writing
// would be.
//
// Whatever stops it, the file is at every instant either as it was or whole
// with the new text, and what a stopped run left (a fresh file, a record at the file's end)
// is cleared by the next edit of the same file, under a lock that keeps
// other runs from rewriting the file meanwhile (target_lock.hpp):
//
//   * The lines are edited only from a read that found the file whole (its
//     status the same before and after), and written only while the file
//     is still as read (status and bytes, checked again just before it is
//     replaced). A file that another program changes meanwhile is read
//     again, five times over about a second at most; then the error says
//     so and the file is as the other program left it.
//   * The new text goes to a fresh file beside the original (fresh_files.hpp)
//     with the original's owner, group and permission bits, which takes its
//     place in one step; a target that another program holds open (Windows
//     refuses the replacement) is tried again, six times over about a second.
//   * In place, where no fresh file can take its place (its folder takes no
//     new file or lets none be replaced or removed, a fresh file cannot take
//     its owner or mode, it has further hard links): the file's own grown tail keeps
//     its original text meanwhile (in_place_rewrite.cpp).
//
// An error carries a note (BaseException.add_note) that says what became of
// the file, where there is more to say than the error.
void edit_text_file(PyObject* path, const Edit& edit);

}  // namespace qv::installer
