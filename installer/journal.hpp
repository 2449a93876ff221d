// The journal of a rewrite in place: the file's original bytes and the bytes
// that are to replace them, kept in the installer's own folder
// (target_lock.hpp) before the first byte of the file is written, and dropped
// once the rewrite is on the disk. A run that was stopped part-way leaves it
// behind; the next run that rewrites the same file puts the original back.
//
// The journal is written to a fresh name, synced, and then renamed, so a
// journal that stands under its own name is always whole.
#pragma once

#include "installer/target_lock.hpp"

namespace qv::installer {

void write_journal(const KeptPlace& place, PyObject* original, PyObject* rewritten);

// Removes the journal. A journal that cannot be removed is passed over: the
// next run finds the file rewritten and removes it then.
void drop_journal(const KeptPlace& place);

// What a stopped run left for `target` (the caller holds its lock): with the
// file as the journal's rewrite left it part-way, the original is written
// back; with the file whole, old or new, or since changed by another program
// (neither text byte for byte), the file is left as it is. Then the journal
// goes. A journal of a file that is gone stays.
void recover_from_journal(const KeptPlace& place, PyObject* target);

// Writes `original` over the file open as `file` ("r+b") and cuts it to
// that length, then syncs it. The file is never shorter than `original`
// while this runs, so no new space is needed.
void write_back(PyObject* file, PyObject* original);

// The path the journal is kept under, for the notes that name it.
Ref journal_path(const KeptPlace& place);

}  // namespace qv::installer
