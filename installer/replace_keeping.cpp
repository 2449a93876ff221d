// The one step that puts a rewritten copy in its file's place, and what the
// copy is given before it. On POSIX it is os.replace: the copy already has
// the original's owner, group and mode, and the original gets a second name
// first, which keeps it after the replacement. On Windows a rename would leave the
// copy with the access rules its folder passes on and plain attributes;
// ReplaceFileW gives it the original's own access rules, creation time and
// named streams, and the copy is given the original's attributes before
// (not every ReplaceFileW carries them over), neither of which the
// interpreter offers a service for. Its windows.h stays in this file.
#include "installer/file_system.hpp"

#include "common/call.hpp"

#ifdef _WIN32
#include "common/windows_api.hpp"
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

bool keep_attributes(PyObject* path, PyObject* original) {
    static const Name st_file_attributes{"st_file_attributes"};
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    Ref value = attr(original, st_file_attributes);
    const unsigned long attributes = PyLong_AsUnsignedLong(value.get());
    if (attributes == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error();
    const DWORD wanted = static_cast<DWORD>(attributes) & kept;
    const WidePath copy(path);
    BOOL done = FALSE;
    Py_BEGIN_ALLOW_THREADS
    done = SetFileAttributesW(copy.get(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
    Py_END_ALLOW_THREADS
    return done != FALSE;
}

#else

void replace_keeping(PyObject* source, PyObject* target, PyObject* backup) {
    link_file(target, backup);  // none made: the replacement goes on without it
    replace_file(source, target);
}

bool keep_attributes(PyObject* /*path*/, PyObject* /*original*/) { return true; }

#endif

}  // namespace qv::installer
