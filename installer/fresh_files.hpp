// The fresh files that take a rewritten file's place: hidden, beside it, and
// named so that nothing else is taken for one: "." + the file's name +
// ".quorvex-" + 16 hex digits + ".tmp". A run that was stopped leaves its
// fresh file behind; the next run that rewrites the same file removes it.
// The same name with ".bak" is where Windows' replacement sets the original
// aside on its way (replace_keeping): the next run puts it back where the
// file's own name is free, and otherwise removes it.
#pragma once

#include "common/ref.hpp"
#include "installer/file_system.hpp"

namespace qv::installer {

// A claim on a file (file_system.hpp: claimed), let go at destruction.
class Claim {
public:
    Claim() = default;
    explicit Claim(Ref fd) noexcept : fd_(std::move(fd)) {}
    Claim(Claim&&) = default;
    Claim& operator=(Claim&& other) noexcept {
        let_go(fd_.get());
        fd_ = std::move(other.fd_);
        return *this;
    }
    ~Claim() { let_go(fd_.get()); }
    explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
    void release() noexcept {
        let_go(fd_.get());
        fd_ = Ref();
    }

private:
    Ref fd_;
};

// A fresh file beside `name` in `folder`, opened "x" (text mode), its path,
// and this run's claim on it, which tells other runs that it is in use.
struct FreshFile {
    Ref path;
    Ref file;
    Claim claim;
};
FreshFile open_fresh(PyObject* folder, PyObject* name);

// Removes a fresh file; where the folder refuses to remove it, empties it
// (the next run tries again). An error on the way stays behind the one that
// is being reported.
void discard_fresh(PyObject* path);

// A name for the original set aside beside `name` in `folder`.
Ref backup_path(PyObject* folder, PyObject* name);

// Every original of `name` set aside in `folder` (the caller holds the
// file's lock): put back under the file's name where that is free (a
// replacement stopped or failed half-way), removed where the file is there
// (whole: as it was, or replaced). An error on the way goes on, with the
// path of the original that stays where it is, for the next run, in
// `kept` when given.
void put_back_left_originals(PyObject* folder, PyObject* name, Ref* kept = nullptr);

// Puts back or removes every original set aside (as above), then removes
// every fresh file of `name` in `folder` that no run claims: only a stopped
// run can have left it (the caller holds the file's lock; a run with another
// folder of its own claims the fresh files it is working with). Returns false when the folder
// refused to remove one: it takes new files but lets none go, and the file
// is best rewritten in place, with no new fresh file.
bool remove_left_fresh_files(PyObject* folder, PyObject* name);

}  // namespace qv::installer
