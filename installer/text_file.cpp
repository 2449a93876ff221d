#include "installer/text_file.hpp"

#include "common/call.hpp"
#include "installer/fresh_files.hpp"
#include "installer/journal.hpp"
#include "installer/rewrite.hpp"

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
    Ref before = status_of(path);
    Ref lines = read_lines(path);
    Ref raw = own(PyBytes_FromObject(read_bytes(path).get()));
    Ref after = status_of(path);
    if (!same_state(before.get(), after.get())) return false;
    Ref size = attr(after.get(), st_size);
    if (!compare(size.get(), integer(PyBytes_GET_SIZE(raw.get())).get(), Py_EQ)) return false;
    s = Snapshot{std::move(lines), std::move(raw), std::move(after)};
    return true;
}

Target target_of(PyObject* path) {
    static const Name realpath{"realpath"};
    static const Name split{"split"};
    Ref os_path_module = os_path();
    Ref target = call_method(os_path_module.get(), realpath, path);
    Ref parts = call_method(os_path_module.get(), split, target);
    // Taken by position, so that a replaced os.path.split that answers
    // something else than a pair fails with the host's own error.
    Ref folder = own(PySequence_GetItem(parts.get(), 0));
    Ref name = own(PySequence_GetItem(parts.get(), 1));
    KeptPlace place = kept_place(target.get());
    return Target{Ref::borrow(path), std::move(target), std::move(folder), std::move(name),
                  std::move(place)};
}

// Opening for appending changes nothing, and fails exactly where opening
// for writing would (a read-only file, no right to write it).
void refuse_unwritable(const Target& t) {
    Ref probe = open_file(t.target.get(), "a");
    close_file(probe.get());
}

bool has_further_links(const Snapshot& s) {
    static const Name st_nlink{"st_nlink"};
    Ref links = attr(s.status.get(), st_nlink);
    return compare(links.get(), integer(1).get(), Py_GT);
}

Outcome write_edit(const Target& t, const Snapshot& s, PyObject* lines, bool fresh_files_go) {
    refuse_unwritable(t);
    // A replacement would leave the other links on the old text.
    if (has_further_links(s)) return rewrite_in_place(t, s, lines, "it has more than one link");
    if (!fresh_files_go)
        return rewrite_in_place(t, s, lines, "its folder lets no file be removed");
    const FreshResult fresh = rewrite_through_fresh(t, s, lines);
    if (fresh.outcome != Outcome::in_place) return fresh.outcome;
    return rewrite_in_place(t, s, lines, fresh.why);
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
    recover_from_journal(t.place, t.target.get());
    const bool fresh_files_go = remove_left_fresh_files(t.folder.get(), t.name.get());
    for (int i = 1;; ++i) {
        Snapshot s;
        if (take_snapshot(path, s)) {
            Ref lines = edit(s.lines.get());
            if (!lines) return;
            if (write_edit(t, s, lines.get(), fresh_files_go) == Outcome::done) return;
        }
        if (i == attempts)
            raise_format(PyExc_OSError,
                         "%R kept changing while it was patched: read %d times over about a second; "
                         "it was left as the other program wrote it",
                         path, attempts);
        sleep_seconds(pause);
    }
}

}  // namespace qv::installer
