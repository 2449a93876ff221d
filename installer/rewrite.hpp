// The two ways a rewrite of a text file is put on the disk, shared by
// text_file.cpp (which reads the file, and chooses and repeats them) and
// their own files. Each leaves the file, at every instant, either as it was
// or as the new text makes it whole.
#pragma once

#include "installer/target_lock.hpp"

namespace qv::installer {

// The file being rewritten.
struct Target {
    Ref path;    // the path as given, for reading (errors name it as given)
    Ref target;  // the final file (symbolic links followed)
    Ref folder;  // its folder and name
    Ref name;
    KeptPlace place;
};

// The file as one read found it whole: its lines (text mode), its bytes, and
// its status; nothing changed it while it was read.
struct Snapshot {
    Ref lines;  // empty where the text does not decode (`undecoded` says why)
    Ref raw;
    Ref status;
    Ref undecoded;
};

enum class Outcome {
    done,      // the new text is in place
    changed,   // the file changed since it was read: nothing was written to it
    in_place,  // no fresh file can take its place (`why` says why): rewrite it in place
};

struct WriteResult {
    Outcome outcome;
    const char* why = nullptr;
    // Done: the file's status as this rewrite left it, where nothing else
    // can have changed it since (else empty).
    Ref status = Ref();
};

// Whether the file is still as the snapshot read it: the same file, size
// and change time, and the same bytes.
bool unchanged(const Target& t, const Snapshot& s);

// Runs `attempt` until it is done, again while another program may hold the
// file (maybe_held: six tries over about a second); the last refusal goes
// on, with a note where it is a held file for certain.
template <class F>
auto while_held(F&& attempt) -> decltype(attempt());

// fresh_rewrite.cpp: the new text to a fresh file beside the original, with
// its owner, group and permission bits, synced, then put in its place in
// one step (on Windows with the original's access rules and attributes).
WriteResult rewrite_through_fresh(const Target& t, const Snapshot& s, PyObject* lines);

// in_place_rewrite.cpp: the new bytes written over the file itself, the
// record of the rewrite kept in the file's own grown tail while they are
// (tail_record.hpp), the file grown before any byte of its text is written
// over.
WriteResult rewrite_in_place(const Target& t, const Snapshot& s, PyObject* lines, const char* why);

// Writes the lines in order (text mode: the file's own newline and encoding).
void write_lines(PyObject* file, PyObject* lines);

// The note for a file held for good.
void note_held(int attempts);

}  // namespace qv::installer

#include "installer/file_system.hpp"

namespace qv::installer {

template <class F>
auto while_held(F&& attempt) -> decltype(attempt()) {
    constexpr int attempts = 6;
    constexpr double pause = 0.2;  // attempts - 1 pauses: about a second in all
    for (int i = 1;; ++i) {
        try {
            return attempt();
        } catch (const PyErrOccurred&) {
            if (!maybe_held()) throw;
            if (i == attempts) {
                if (held_by_another_program()) note_held(attempts);
                throw;
            }
            PyErr_Clear();
        }
        sleep_seconds(pause);
    }
}

}  // namespace qv::installer
