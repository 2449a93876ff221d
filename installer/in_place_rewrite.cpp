// The rewrite in place, where no fresh file can take the original's place
// (a folder that takes no new file or lets none be replaced, a file with
// further hard links). Its order keeps the text safe at every instant:
//
//   1. the journal, with the original and the new bytes, is on the disk;
//   2. the file grows to its new size: its new tail is written after its
//      end and synced, so a full disk is found before any byte of its text
//      is touched (and the tail is taken off again, which needs no space);
//   3. the new bytes are written over the old ones and the file is cut to
//      its new length: this needs no new space, and neither does writing
//      the original back over them when it fails;
//   4. the journal goes.
//
// A kill between 1 and 4 leaves the journal, and the next run puts the
// original back (journal.hpp).
#include "common/call.hpp"
#include "installer/journal.hpp"
#include "installer/rewrite.hpp"

namespace qv::installer {

namespace {

Ref slice(PyObject* bytes, Py_ssize_t from, Py_ssize_t to) {
    return own(PySequence_GetSlice(bytes, from, to));
}

// The new text as the host's text mode writes it (its encoding and line
// ends), made in the installer's own folder and read back as bytes.
Ref encoded(const KeptPlace& place, PyObject* lines) {
    Ref scratch = kept_path(place, ".text");
    try {
        Ref file = open_file(scratch.get(), "w");
        closing(file.get(), [&] {
            write_lines(file.get(), lines);
            return Ref();
        });
        Ref data = own(PyBytes_FromObject(read_bytes(scratch.get()).get()));
        remove_file(scratch.get());
        return data;
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        failure_of([&] { remove_file(scratch.get()); });
        rethrow(std::move(error));
    }
}

Ref note_text(const char* why, const char* what) {
    return own(PyUnicode_FromFormat("the file was rewritten in place (%s); %s", why, what));
}

Ref note_text(const char* why, PyObject* what) {
    return own(PyUnicode_FromFormat("the file was rewritten in place (%s); %S", why, what));
}

// Step 2. A failure leaves the text as it was, with what was added at the
// end taken off again where it can be (else by the next run).
void grow(const Target& t, PyObject* file, PyObject* original, PyObject* rewritten,
          const char* why) {
    const Py_ssize_t m = PyBytes_GET_SIZE(original);
    const Py_ssize_t n = PyBytes_GET_SIZE(rewritten);
    if (n <= m) return;
    try {
        write_at(file, m, slice(rewritten, m, n).get());
        sync_file(file);
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        const char* kept = "it could not grow to its new size, so none of its text was written over";
        Ref second = failure_of([&] {
            cut_to(file, m);
            sync_file(file);
        });
        if (!second) {
            failure_of([&] { drop_journal(t.place); });
            rethrow(std::move(error), note_text(why, kept).get());
        }
        Ref what = own(PyUnicode_FromFormat(
            "%s; what was added at its end could not be taken off (%S), and the next run takes it "
            "off",
            kept, second.get()));
        rethrow(std::move(error), note_text(why, what.get()).get());
    }
}

// Step 3, and the original written back when it fails part-way.
void write_over(const Target& t, PyObject* file, PyObject* original, PyObject* rewritten,
                const char* why) {
    const Py_ssize_t m = PyBytes_GET_SIZE(original);
    const Py_ssize_t n = PyBytes_GET_SIZE(rewritten);
    try {
        write_at(file, 0, n > m ? slice(rewritten, 0, m).get() : rewritten);
        if (n < m) cut_to(file, n);
        sync_file(file);
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        Ref second = failure_of([&] { write_back(file, original); });
        if (!second) {
            failure_of([&] { drop_journal(t.place); });
            rethrow(std::move(error), note_text(why, "its original text was written back").get());
        }
        Ref what = own(PyUnicode_FromFormat(
            "writing its original text back failed too: %S; it is kept in %S, and the next run "
            "puts it back",
            second.get(), journal_path(t.place).get()));
        rethrow(std::move(error), note_text(why, what.get()).get());
    }
}

}  // namespace

WriteResult rewrite_in_place(const Target& t, const Snapshot& s, PyObject* lines,
                             const char* why) {
    Ref rewritten = encoded(t.place, lines);
    PyObject* original = s.raw.get();
    try {
        write_journal(t.place, original, rewritten.get());
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        Ref what = own(PyUnicode_FromFormat(
            "the file could be rewritten only in place (%s), and its original text could not be "
            "kept in %S; it was left as it was",
            why, t.place.folder.get()));
        rethrow(std::move(error), what.get());
    }
    // Until its text is touched, a failure leaves nothing for the journal to do.
    bool touched = false;
    try {
        Ref file;
        const bool same = while_held([&] {
            if (!unchanged(t, s)) return false;
            file = open_unbuffered(t.target.get(), "r+b");
            return true;
        });
        Ref left;  // the status the rewrite left, taken while the file is open
        const bool written = same && closing(file.get(), [&] {
            if (!same_file(status_of_file(file.get()).get(), s.status.get())) return false;
            touched = true;
            grow(t, file.get(), original, rewritten.get(), why);
            write_over(t, file.get(), original, rewritten.get(), why);
            failure_of([&] { left = status_of_file(file.get()); });  // only a help to the next edit
            return true;
        });
        drop_journal(t.place);
        if (!written) return {Outcome::changed};
        return {Outcome::done, nullptr, std::move(left)};
    } catch (const PyErrOccurred&) {
        if (touched) throw;  // grow and write_over keep the journal only where it is needed
        Ref error = take_error();
        failure_of([&] { drop_journal(t.place); });
        rethrow(std::move(error));
    }
}

}  // namespace qv::installer
