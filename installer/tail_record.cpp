#include "installer/tail_record.hpp"

#include "common/call.hpp"
#include "installer/file_system.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace qv::installer {

namespace {

// The header: the mark, the two sizes (20 digits each), the two digests
// (64 hex digits each), then null bytes up to its fixed length. The mark
// and the sizes fit in its first half.
constexpr std::string_view mark{"\n\0Add_strategy_Quorvex: rewrite in place\0", 41};
constexpr std::size_t size_digits = 20;
constexpr std::size_t sizes_length = 2 * size_digits + 2;  // "M N\n"
constexpr std::size_t digest_digits = 64;
constexpr std::size_t header_length = 256;

std::string_view bytes_of(PyObject* b) {
    return {PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b))};
}

Ref bytes_from(std::string_view s) {
    return own(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

std::string digest_of(std::string_view data) {
    static const Name sha256{"sha256"};
    static const Name hexdigest{"hexdigest"};
    Ref digest = call_method(services().hashlib, sha256, bytes_from(data));
    Ref digits = call_method(digest.get(), hexdigest);
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(digits.get(), &n);
    if (s == nullptr) throw_error();
    return {s, static_cast<std::size_t>(n)};
}

// A size as its 20 decimal digits, zeros in front.
std::string padded(std::size_t size) {
    std::string digits = std::to_string(size);
    return std::string(size_digits - digits.size(), '0') + digits;
}

bool read_size(std::string_view digits, std::size_t& value) {
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// What the bytes from a mark on say, as far as they reach.
struct Header {
    bool sizes = false;   // both sizes read
    bool whole = false;   // the digests too
    std::size_t original = 0;
    std::size_t rewritten = 0;
    std::string_view original_digest;
    std::string_view rewritten_digest;
};

Header parse(std::string_view from_mark) {
    Header h;
    const std::string_view sizes = from_mark.substr(mark.size(), sizes_length);
    if (sizes.size() < sizes_length || sizes[size_digits] != ' ' || sizes.back() != '\n') return h;
    if (!read_size(sizes.substr(0, size_digits), h.original) ||
        !read_size(sizes.substr(size_digits + 1, size_digits), h.rewritten))
        return h;
    h.sizes = true;
    const std::size_t at = mark.size() + sizes_length;
    if (from_mark.size() < header_length) return h;
    const std::string_view digests = from_mark.substr(at, 2 * digest_digits + 2);
    if (digests[digest_digits] != ' ' || digests.back() != '\n') return h;
    h.original_digest = digests.substr(0, digest_digits);
    h.rewritten_digest = digests.substr(digest_digits + 1, digest_digits);
    h.whole = true;
    return h;
}

[[noreturn]] void cannot_tell(PyObject* shown_path) {
    raise_format(PyExc_OSError,
                 "%R holds what a stopped rewrite in place left at its end, and it cannot be told "
                 "whether its text is whole; it was left as it is",
                 shown_path);
}

// Whether the text before the record is what the rewrite leaves part-way:
// each byte the original's or the new one's (or, past the original's end,
// not yet written).
bool part_way(std::string_view now, std::string_view original, std::string_view rewritten) {
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool old_byte = i < original.size() && now[i] == original[i];
        const bool new_byte = i < rewritten.size() && now[i] == rewritten[i];
        const bool unwritten = i >= original.size() && now[i] == '\0';
        if (!old_byte && !new_byte && !unwritten) return false;
    }
    return true;
}

void put_back(PyObject* target, PyObject* original, std::size_t size) {
    Ref file = open_unbuffered(target, "r+b");
    closing(file.get(), [&] {
        if (original != nullptr) {
            write_back(file.get(), original);
        } else {
            cut_to(file.get(), static_cast<Py_ssize_t>(size));
            sync_file(file.get());
        }
        return Ref();
    });
}

// The file with a record at `at` whose sizes are read: the original back.
void mend(PyObject* target, PyObject* shown_path, std::string_view data, std::size_t at,
          const Header& h) {
    const std::string_view before = data.substr(0, at);
    const std::string_view body = data.substr(std::min(data.size(), at + header_length));
    const bool record_whole = h.whole && body.size() == h.original + h.rewritten &&
                              digest_of(body.substr(0, h.original)) == h.original_digest &&
                              digest_of(body.substr(h.original)) == h.rewritten_digest;
    if (record_whole) {
        // The text may have been written over: the original goes back.
        const std::string_view original = body.substr(0, h.original);
        if (!part_way(before, original, body.substr(h.original))) cannot_tell(shown_path);
        put_back(target, bytes_from(original).get(), 0);
        return;
    }
    // The record was still being written: the text before it is the
    // original, untouched; only what was added goes.
    if (h.whole && digest_of(before.substr(0, h.original)) != h.original_digest)
        cannot_tell(shown_path);
    put_back(target, nullptr, h.original);
}

}  // namespace

TailRecord tail_record(PyObject* original, PyObject* rewritten) {
    const std::string_view old_text = bytes_of(original);
    const std::string_view new_text = bytes_of(rewritten);
    std::string header(mark);
    header += padded(old_text.size()) + " " + padded(new_text.size()) + "\n";
    header += digest_of(old_text) + " " + digest_of(new_text) + "\n";
    header.resize(header_length, '\0');
    std::string all = header;
    all.append(old_text).append(new_text);
    return TailRecord{bytes_from(all), static_cast<Py_ssize_t>(std::max(old_text.size(), new_text.size()))};
}

bool mend_torn(PyObject* target, PyObject* shown_path, PyObject* raw) {
    const std::string_view view = bytes_of(raw);
    for (std::size_t at = view.find(mark); at != std::string_view::npos; at = view.find(mark, at + 1)) {
        const std::string_view from_mark = view.substr(at);
        const Header h = parse(from_mark);
        if (!h.sizes) {
            // Cut inside its sizes by the file's end: a record part-way.
            if (from_mark.size() < mark.size() + sizes_length) cannot_tell(shown_path);
            continue;
        }
        if (at == std::max(h.original, h.rewritten)) {
            mend(target, shown_path, view, at, h);
            return true;
        }
    }
    // A record cut inside its mark.
    for (std::size_t k = 2; k < mark.size(); ++k)
        if (view.size() >= k && view.substr(view.size() - k) == mark.substr(0, k))
            cannot_tell(shown_path);
    return false;
}

void write_back(PyObject* file, PyObject* original) {
    write_at(file, 0, original);
    cut_to(file, PyBytes_GET_SIZE(original));
    sync_file(file);
}

}  // namespace qv::installer
