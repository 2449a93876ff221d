// The one step that puts a rewritten copy in its file's place. On POSIX it is
// os.replace: the copy already has the original's owner, group and mode. On
// Windows a rename would leave the copy with the access rules its folder
// passes on and plain attributes; ReplaceFileW gives it the original's own
// (access rules, hidden, system, archive and the other attributes, creation
// time, named streams), which the interpreter offers no service for. Its
// windows.h stays in this file.
#include "installer/file_system.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace qv::installer {

#ifdef _WIN32

namespace {

// A path as the wide text Windows takes; throws on a path that is no text
// or holds a null character.
class WidePath {
public:
    explicit WidePath(PyObject* path) : text_(PyUnicode_AsWideCharString(path, nullptr)) {
        if (text_ == nullptr) throw_error();
    }
    ~WidePath() { PyMem_Free(text_); }
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    const wchar_t* get() const noexcept { return text_; }

private:
    wchar_t* text_;
};

}  // namespace

// With a backup name, every failure leaves the original under a name this
// run knows: its own (the other failures, ERROR_UNABLE_TO_REMOVE_REPLACED
// and ERROR_UNABLE_TO_MOVE_REPLACEMENT among them) or the backup's
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, where the file's own name is then
// free); the caller puts it back from there (put_back_left_originals). No
// merge error is ignored: a copy that cannot take the original's rules is
// no copy to put in its place, and the file is then rewritten in place.
void replace_keeping(PyObject* source, PyObject* target, PyObject* backup) {
    const WidePath replaced(target);
    const WidePath replacement(source);
    const WidePath aside(backup);
    BOOL done = FALSE;
    DWORD code = ERROR_SUCCESS;
    Py_BEGIN_ALLOW_THREADS
    done = ReplaceFileW(replaced.get(), replacement.get(), aside.get(), 0, nullptr, nullptr);
    if (!done) code = GetLastError();
    Py_END_ALLOW_THREADS
    if (done) return;
    PyErr_SetExcFromWindowsErrWithFilenameObjects(PyExc_OSError, static_cast<int>(code), source,
                                                  target);
    throw_error();
}

#else

void replace_keeping(PyObject* source, PyObject* target, PyObject* /*backup*/) {
    replace_file(source, target);
}

#endif

}  // namespace qv::installer
