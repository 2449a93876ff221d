/*
 * Keeps a file's original and new bytes on disk while the file is overwritten in place, and uses
 * them to undo a rewrite that stopped part-way. write_journal has to return before the target is
 * touched, and drop_journal follows once the target is whole again, old or new. A journal still
 * present at recovery is parsed and compared with the target's bytes, and the original is written
 * back just where the target is a mix of both texts.
 */
#include "installer/journal.hpp"

#include "common/call.hpp"
#include "installer/file_system.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace qv::installer {

namespace {

constexpr std::string_view magic = "Add_strategy_Quorvex journal 1\n";

std::string_view bytes_of(PyObject* b) {
    return {PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b))};
}

// Gives bytes_of an exact bytes object, since its macros check no type; other bytes-like results
// are copied into one.
Ref exact_bytes(PyObject* b) { return own(PyBytes_FromObject(b)); }

// The views point into the data given to parse, so that buffer has to outlive them. They stay
// empty unless whole is set.
struct Parsed {
    bool whole = false;
    std::string_view original;
    std::string_view rewritten;
};

// magic, "M N\n", then M bytes of the original and N of the rewrite.
Parsed parse(std::string_view data) {
    Parsed p;
    if (data.substr(0, magic.size()) != magic) return p;
    data.remove_prefix(magic.size());
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) return p;
    const std::string_view sizes = data.substr(0, end);
    std::size_t m = 0;
    std::size_t n = 0;
    const char* first = sizes.data();
    const char* last = sizes.data() + sizes.size();
    auto r = std::from_chars(first, last, m);
    if (r.ec != std::errc() || r.ptr == last || *r.ptr != ' ') return p;
    r = std::from_chars(r.ptr + 1, last, n);
    if (r.ec != std::errc() || r.ptr != last) return p;
    data.remove_prefix(end + 1);
    // With sizes "5 8", exactly 13 bytes must remain. The second test catches a sum that wrapped
    // round: m at its maximum and n = 6 add up to 5.
    if (data.size() != m + n || m > data.size()) return p;
    p.original = data.substr(0, m);
    p.rewritten = data.substr(m);
    p.whole = true;
    return p;
}

// Whether `now` is what the rewrite leaves part-way: the original grown by
// part of the new tail, and from the start each byte the original's or the
// new one's. (Whole old or whole new is told apart before.)
bool part_way(std::string_view now, std::string_view original, std::string_view rewritten) {
    // With original "abcd" and rewrite "xyz123", "xbcd2" passes: x and 2 are new, the rest old.
    // "xbqd" fails at q. A file shorter than the original fails at once, as the rewrite cuts only
    // after all new bytes are written.
    const std::size_t longest = std::max(original.size(), rewritten.size());
    if (now.size() < original.size() || now.size() > longest) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool old_byte = i < original.size() && now[i] == original[i];
        const bool new_byte = i < rewritten.size() && now[i] == rewritten[i];
        if (!old_byte && !new_byte) return false;
    }
    return true;
}

void remove_if_there(PyObject* path) {
    try {
        remove_file(path);
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_FileNotFoundError)) throw;
        PyErr_Clear();
    }
}

}  // namespace

Ref journal_path(const KeptPlace& place) { return kept_path(place, ".journal"); }

void write_journal(const KeptPlace& place, PyObject* original, PyObject* rewritten) {
    static const Name write{"write"};
    Ref old_bytes = exact_bytes(original);
    Ref new_bytes = exact_bytes(rewritten);
    const std::string header = std::string(magic) +
                               std::to_string(PyBytes_GET_SIZE(old_bytes.get())) + " " +
                               std::to_string(PyBytes_GET_SIZE(new_bytes.get())) + "\n";
    Ref head = own(PyBytes_FromStringAndSize(header.data(), static_cast<Py_ssize_t>(header.size())));

    Ref fresh = kept_path(place, ".journal.part");
    Ref file = open_file(fresh.get(), "wb");
    try {
        closing(file.get(), [&] {
            call_method(file.get(), write, head);
            call_method(file.get(), write, old_bytes);
            call_method(file.get(), write, new_bytes);
            sync_file(file.get());
            return Ref();
        });
        // The journal gets its real name only after its bytes are synced, so a stop before this
        // leaves just the part file, which recovery deletes.
        replace_file(fresh.get(), journal_path(place).get());
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        failure_of([&] { remove_if_there(fresh.get()); });
        rethrow(std::move(error));
    }
    // The new name has to be on the disk too before the caller starts to overwrite the target.
    sync_folder(place.folder.get());
}

void drop_journal(const KeptPlace& place) {
    try {
        remove_if_there(journal_path(place).get());
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
    }
}

// With 5 original bytes and a file grown to 8, the write covers the first 5 and the cut takes off
// the last 3. The sync comes last because callers drop the journal next.
void write_back(PyObject* file, PyObject* original) {
    write_at(file, 0, original);
    cut_to(file, PyBytes_GET_SIZE(original));
    sync_file(file);
}

void recover_from_journal(const KeptPlace& place, PyObject* target) {
    // A journal still being written when its run stopped was never used.
    remove_if_there(kept_path(place, ".journal.part").get());
    Ref path = journal_path(place);
    if (!exists(path.get())) return;
    Ref data = exact_bytes(read_bytes(path.get()).get());
    const Parsed journal = parse(bytes_of(data.get()));
    if (!journal.whole) {  // not one of ours: nothing in it can be trusted
        drop_journal(place);
        return;
    }
    // With no target to compare, the journal stays, and the original text with it.
    if (!exists(target)) return;
    Ref now = exact_bytes(read_bytes(target).get());
    const std::string_view text_now = bytes_of(now.get());
    // A target equal to either text needs no repair, and one that fits neither was changed
    // otherwise and is left alone; the journal goes in both cases. If writing back throws, the
    // drop below is not reached and the journal remains for another try.
    if (text_now != journal.original && text_now != journal.rewritten &&
        part_way(text_now, journal.original, journal.rewritten)) {
        Ref original = own(PyBytes_FromStringAndSize(
            journal.original.data(), static_cast<Py_ssize_t>(journal.original.size())));
        Ref file = open_unbuffered(target, "r+b");
        closing(file.get(), [&] {
            write_back(file.get(), original.get());
            return Ref();
        });
    }
    drop_journal(place);
}

}  // namespace qv::installer
