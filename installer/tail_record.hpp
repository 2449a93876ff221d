// The record a rewrite in place keeps in the file's own grown tail while it
// writes over the text: the original bytes and the new ones, behind a
// header that names their sizes and SHA-256 digests. It travels with the
// file, so any later run finds it, whatever its own folder, and puts the
// original back before it patches the file.
//
// Its place is the larger of the two sizes, so writing the new text over
// the old never reaches it, and cutting the file to the new size drops it.
// A header that is only part-way on the disk still names both sizes (they
// lead it), and a record that is not whole tells that the text it follows
// was not yet written over.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

// The record for a rewrite of `original` into `rewritten` (bytes), and the
// offset it goes to.
struct TailRecord {
    Ref bytes;
    Py_ssize_t offset;
};
TailRecord tail_record(PyObject* original, PyObject* rewritten);

// What a stopped rewrite in place left in the file at `target`, whose
// bytes one whole read found to be `raw`: with a record in its tail, the
// original is put back whole (its text written back where it was written
// over, the file cut to its size), and true is returned. A file without one
// is left alone. One whose end holds a record that cannot be told apart
// from the text (cut inside its first bytes, or a text that matches none of
// its digests) is left as it is, and that is raised (OSError, naming
// `shown_path`).
bool mend_torn(PyObject* target, PyObject* shown_path, PyObject* raw);

// Writes `original` over the file open as `file` ("r+b") and cuts it to
// that length, then syncs it. The file is never shorter than `original`
// while this runs, so no new space is needed.
void write_back(PyObject* file, PyObject* original);

}  // namespace qv::installer
