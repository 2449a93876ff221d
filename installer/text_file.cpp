#include "installer/text_file.hpp"

#include "common/call.hpp"
#include "installer/fresh_files.hpp"
#include "installer/rewrite.hpp"
#include "installer/tail_record.hpp"

namespace qv::installer {

namespace {

Ref read_lines(PyObject* path) {
    static const Name readlines{"readlines"};
    Ref file = open_file(path, "r");
    return closing(file.get(), [&] {
        Ref lines = call_method(file.get(), readlines);
        return own(PySequence_List(lines.get()));
    });
}

// One read of the file: true when nothing changed it meanwhile.
bool take_snapshot(PyObject* path, Snapshot& s) {
    static const Name st_size{"st_size"};
    Ref before;
    try {
        before = status_of(path);
    } catch (const PyErrOccurred&) {
        // A file that cannot be looked at is reported as opening it reports
        // it (on Windows os.stat's words differ from open's, for a missing
        // file and for a path with a null character); one that opens after
        // all is read again.
        if (!PyErr_ExceptionMatches(PyExc_OSError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            throw;
        PyErr_Clear();
        read_lines(path);
        return false;
    }
    // The bytes before the text: a text torn by a stopped rewrite in place
    // may not decode until it is mended from them.
    Ref raw = own(PyBytes_FromObject(read_bytes(path).get()));
    Ref lines;
    Ref undecoded = failure_of([&] { lines = read_lines(path); });
    if (undecoded && !PyErr_GivenExceptionMatches(undecoded.get(), PyExc_UnicodeDecodeError))
        rethrow(std::move(undecoded));
    Ref after = status_of(path);
    if (!same_state(before.get(), after.get())) return false;
    Ref size = attr(after.get(), st_size);
    if (!compare(size.get(), integer(PyBytes_GET_SIZE(raw.get())).get(), Py_EQ)) return false;
    s = Snapshot{std::move(lines), std::move(raw), std::move(after), std::move(undecoded)};
    return true;
}

// The path as text, for the names made from it (bytes through os.fsdecode,
// as the host's file functions decode them).
Ref text_of(PyObject* path) {
    static const Name fsdecode{"fsdecode"};
    if (PyUnicode_Check(path)) return Ref::borrow(path);
    return own(PyUnicode_FromObject(call_method(os_module(), fsdecode, path).get()));
}

Target target_of(PyObject* path) {
    static const Name realpath{"realpath"};
    static const Name split{"split"};
    Ref os_path_module = os_path();
    Ref target = call_method(os_path_module.get(), realpath, text_of(path));
    Ref parts = call_method(os_path_module.get(), split, target);
    // Taken by position, so that a replaced os.path.split that answers
    // something else than a pair fails with the host's own error.
    Ref folder = own(PySequence_GetItem(parts.get(), 0));
    Ref name = own(PySequence_GetItem(parts.get(), 1));
    KeptPlace place = kept_place(folder.get(), name.get());
    return Target{Ref::borrow(path), std::move(target), std::move(folder), std::move(name),
                  std::move(place)};
}

// Opening for appending changes nothing, and fails exactly where opening
// for writing would (a read-only file, no right to write it, or on Windows
// another program that holds it open and shares no writing: tried again).
void refuse_unwritable(const Target& t) {
    while_held([&] {
        Ref probe = open_file(t.path.get(), "a");
        close_file(probe.get());
    });
}

bool has_further_links(const Snapshot& s) {
    static const Name st_nlink{"st_nlink"};
    Ref links = attr(s.status.get(), st_nlink);
    return compare(links.get(), integer(1).get(), Py_GT);
}

WriteResult write_edit(const Target& t, const Snapshot& s, PyObject* lines, bool locked,
                       bool fresh_files_go) {
    refuse_unwritable(t);
    // A replacement would leave the other links on the old text.
    if (has_further_links(s)) return rewrite_in_place(t, s, lines, "it has more than one link");
    // Without a lock of its own, a run cannot tell another's fresh files
    // from left ones: it makes none, as a plain rewrite makes none.
    if (!locked) return rewrite_in_place(t, s, lines, "the installer has no lock of the user's own");
    if (!fresh_files_go)
        return rewrite_in_place(t, s, lines, "its folder lets no file be removed");
    WriteResult fresh = rewrite_through_fresh(t, s, lines);
    if (fresh.outcome != Outcome::in_place) return fresh;
    return rewrite_in_place(t, s, lines, fresh.why);
}

// The file this process rewrote last, with its status as that rewrite left
// it (kept for the life of the process, as the module is).
struct LastRewrite {
    Ref target;
    Ref status;
};

LastRewrite& last_rewrite() {
    static auto* kept = new LastRewrite();
    return *kept;
}

void remember(const Target& t, Ref status) {
    LastRewrite& last = last_rewrite();
    last.target = t.target.copy();
    last.status = std::move(status);
}

// Whether the file is still as this process's last rewrite left it: then
// its last change was a whole text (the edits of one run follow each other
// closely, and need not wait for one another).
bool left_by_last_rewrite(const Target& t, const Snapshot& s) {
    const LastRewrite& last = last_rewrite();
    return last.status && compare(last.target.get(), t.target.get(), Py_EQ) &&
           same_state(last.status.get(), s.status.get());
}

// Whether the text read is one that its writer had finished: a writer that
// emptied the file and wrote part of it a moment ago is not seen by the
// status alone (it holds still between its writes). So the file's last
// change must lie back far enough: by its time stamp, five seconds or more
// by this machine's clock (which leaves room for stamps of whole seconds or
// two, as FAT gives, and for a clock a little apart from a file server's);
// else the file must have stayed the same, status and bytes, across the
// pause since the previous read. A file dated ahead of the clock is
// judged by that pause alone. The host's own files, installed long ago,
// pass at once, and so does a file this process left just before.
bool settled(const Target& t, const Snapshot& s, const Snapshot& previous) {
    static const Name st_mtime_ns{"st_mtime_ns"};
    constexpr long long settled_age_ns = 5'000'000'000;
    if (left_by_last_rewrite(t, s)) return true;
    Ref age = own(PyNumber_Subtract(clock_ns().get(), attr(s.status.get(), st_mtime_ns).get()));
    if (compare(age.get(), integer(settled_age_ns).get(), Py_GE)) return true;
    return previous.status && same_state(previous.status.get(), s.status.get()) &&
           compare(previous.raw.get(), s.raw.get(), Py_EQ);
}

}  // namespace

bool unchanged(const Target& t, const Snapshot& s) {
    Ref now = status_of(t.target.get());
    if (!same_state(now.get(), s.status.get())) return false;
    Ref raw = read_bytes(t.target.get());
    return compare(raw.get(), s.raw.get(), Py_EQ);
}

void note_held(int attempts) {
    Ref error = take_error();
    Ref note = own(PyUnicode_FromFormat(
        "the file is held by another program: tried %d times over about a second; it was left as "
        "it was",
        attempts));
    restore(std::move(error), note.get());
}

void edit_text_file(PyObject* path, const Edit& edit) {
    constexpr int attempts = 5;
    constexpr double pause = 0.2;  // attempts - 1 pauses: about a second in all
    const Target t = target_of(path);
    const TargetLock lock(t.place);
    const bool fresh_files_go = lock.held() && remove_left_fresh_files(t.folder.get(), t.name.get());
    Snapshot previous;  // the last read that found the file whole, before the last pause
    bool mended = false;
    for (int i = 1;; ++i) {
        Snapshot s;
        if (take_snapshot(path, s)) {
            // A text left part-way by a stopped rewrite in place is put back
            // whole before anything else, and read again.
            if (!mended && mend_torn(t.target.get(), path, s.raw.get())) {
                mended = true;
                previous = Snapshot{};
                continue;
            }
            if (s.undecoded) rethrow(std::move(s.undecoded));
            if (settled(t, s, previous)) {
                Ref lines = edit(s.lines.get());
                if (!lines) return;
                WriteResult written = write_edit(t, s, lines.get(), lock.held(), fresh_files_go);
                if (written.outcome == Outcome::done) {
                    remember(t, std::move(written.status));
                    return;
                }
            }
            previous = std::move(s);
        } else {
            previous = Snapshot{};
        }
        if (i >= attempts)  // a mend's read again counts too
            raise_format(PyExc_OSError,
                         "%R kept changing while it was patched: read %d times over about a second; "
                         "it was left as the other program wrote it",
                         path, attempts);
        sleep_seconds(pause);
    }
}

}  // namespace qv::installer
