// The rewrite in place, where no fresh file can take the original's place
// (a folder that takes no new file or lets none be replaced, a file with
// further hard links). Its order keeps the text safe at every instant:
//
//   1. the file grows: the record of the rewrite (tail_record.hpp, with the
//      original and the new bytes) is written past the end of both texts,
//      then the new text's own tail where it is the longer, and synced, so
//      a full disk is found before any byte of the text is touched (and
//      what was added is taken off again, which needs no space);
//   2. the new bytes are written over the old ones and the file is cut to
//      its new length, which drops the record: this needs no new space, and
//      neither does writing the original back over them when it fails.
//
// A kill before the cut leaves the record in the file, and the next run,
// whatever its own folder, puts the original back.
#include "common/call.hpp"
#include "installer/rewrite.hpp"
#include "installer/tail_record.hpp"

namespace qv::installer {

namespace {

Ref slice(PyObject* bytes, Py_ssize_t from, Py_ssize_t to) {
    return own(PySequence_GetSlice(bytes, from, to));
}

// The new text as the host's text mode writes it (its encoding and line
// ends): made in the installer's own folder and read back as bytes, so that
// it is what the host's open would write; without that folder, through a
// text layer over memory, with the same defaults.
Ref encoded(const KeptPlace& place, PyObject* lines) {
    static const Name bytes_io{"BytesIO"};
    static const Name text_io{"TextIOWrapper"};
    static const Name flush{"flush"};
    static const Name getvalue{"getvalue"};
    static const Name read{"read"};
    if (!place.exists()) {
        Ref io = import("io");
        Ref buffer = call_method(io.get(), bytes_io);
        Ref wrapper = call_method(io.get(), text_io, buffer);
        write_lines(wrapper.get(), lines);
        call_method(wrapper.get(), flush);
        return own(PyBytes_FromObject(call_method(buffer.get(), getvalue).get()));
    }
    try {
        Ref file = open_kept(place, ".text", "w");
        closing(file.get(), [&] {
            write_lines(file.get(), lines);
            return Ref();
        });
        Ref back = open_kept(place, ".text", "rb");
        Ref data = closing(back.get(), [&] { return call_method(back.get(), read); });
        remove_kept(place, ".text");
        return own(PyBytes_FromObject(data.get()));
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        failure_of([&] { remove_kept(place, ".text"); });
        rethrow(std::move(error));
    }
}

Ref note_text(const char* why, const char* what) {
    return own(PyUnicode_FromFormat("the file was rewritten in place (%s); %s", why, what));
}

Ref note_text(const char* why, PyObject* what) {
    return own(PyUnicode_FromFormat("the file was rewritten in place (%s); %S", why, what));
}

// Step 1. A failure leaves the text as it was, with what was added at the
// end taken off again where it can be (else by the next run, told by the
// record).
void grow(PyObject* file, PyObject* original, PyObject* rewritten, const char* why) {
    const Py_ssize_t m = PyBytes_GET_SIZE(original);
    const Py_ssize_t n = PyBytes_GET_SIZE(rewritten);
    const TailRecord record = tail_record(original, rewritten);
    try {
        // The record first: until it is there, nothing past the original's
        // end could tell a later run what the added bytes are.
        write_at(file, record.offset, record.bytes.get());
        if (n > m) write_at(file, m, slice(rewritten, m, n).get());
        sync_file(file);
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        const char* kept = "it could not grow to its new size, so none of its text was written over";
        Ref second = failure_of([&] {
            cut_to(file, m);
            sync_file(file);
        });
        if (!second) rethrow(std::move(error), note_text(why, kept).get());
        Ref what = own(PyUnicode_FromFormat(
            "%s; what was added at its end could not be taken off (%S), and the next run takes it "
            "off",
            kept, second.get()));
        rethrow(std::move(error), note_text(why, what.get()).get());
    }
}

// Step 2, and the original written back when it fails part-way.
void write_over(PyObject* file, PyObject* original, PyObject* rewritten, const char* why) {
    const Py_ssize_t m = PyBytes_GET_SIZE(original);
    const Py_ssize_t n = PyBytes_GET_SIZE(rewritten);
    try {
        write_at(file, 0, n > m ? slice(rewritten, 0, m).get() : rewritten);
        cut_to(file, n);
        sync_file(file);
    } catch (const PyErrOccurred&) {
        Ref error = take_error();
        Ref second = failure_of([&] { write_back(file, original); });
        if (!second)
            rethrow(std::move(error), note_text(why, "its original text was written back").get());
        Ref what = own(PyUnicode_FromFormat(
            "writing its original text back failed too: %S; it is kept at the file's end, and the "
            "next run puts it back",
            second.get()));
        rethrow(std::move(error), note_text(why, what.get()).get());
    }
}

}  // namespace

WriteResult rewrite_in_place(const Target& t, const Snapshot& s, PyObject* lines,
                             const char* why) {
    Ref rewritten = encoded(t.place, lines);
    PyObject* original = s.raw.get();
    Ref file;
    const bool same = while_held([&] {
        if (!unchanged(t, s)) return false;
        file = open_unbuffered(t.target.get(), "r+b");
        return true;
    });
    if (!same) return {Outcome::changed};
    Ref left;  // the status the rewrite left, taken while the file is open
    const bool written = closing(file.get(), [&] {
        if (!same_file(status_of_file(file.get()).get(), s.status.get())) return false;
        grow(file.get(), original, rewritten.get(), why);
        write_over(file.get(), original, rewritten.get(), why);
        failure_of([&] { left = status_of_file(file.get()); });  // only a help to the next edit
        return true;
    });
    if (!written) return {Outcome::changed};
    return {Outcome::done, nullptr, std::move(left)};
}

}  // namespace qv::installer
