/*
 * Turns typed C++ calls into calls on the Python modules held by modules(), so bind() must have
 * succeeded before anything here runs. Method names are function-local statics built on first use,
 * while the function behind a name is fetched anew per call. C++ numbers and strings become host
 * objects on the way in, and results come back as owned references, except the two module getters,
 * which lend theirs.
 */
#include "host/services.hpp"

#include "common/call.hpp"
#include "host/modules.hpp"

namespace qv::host {

Ref time_now() {
    static const Name op{"time"};
    return call_method(modules().time, op);
}

void sleep(PyObject* seconds) {
    static const Name op{"sleep"};
    call_method(modules().time, op, seconds);
}

Ref randint(long low, long high) {
    static const Name op{"randint"};
    return call_method(modules().random, op, integer(low), integer(high));
}

PyObject* random_module() noexcept { return modules().random; }

Ref json_load(PyObject* file) {
    static const Name op{"load"};
    return call_method(modules().json, op, file);
}

PyObject* json_module() noexcept { return modules().json; }

Ref file_status(PyObject* path) {
    static const Name stat{"stat"};
    return call_method(modules().os, stat, path);
}

Ref environment(const char* name) {
    static const Name op{"getenv"};
    return call_method(modules().os, op, text(name));
}

Ref path_join(PyObject* head, const char* tail) {
    static const Name path{"path"};
    static const Name join{"join"};
    Ref os_path = attr(modules().os, path);
    return call_method(os_path.get(), join, head, text(tail));
}

// The keyword-name tuple has one entry, so the last of the two values, Py_True, is passed as
// exist_ok and path stays positional.
void make_folders(PyObject* path) {
    static const Name op{"makedirs"};
    static const Name exist_ok{"exist_ok"};
    Ref makedirs = attr(modules().os, op);
    Ref kwnames = own(PyTuple_Pack(1, exist_ok.get()));
    call_with_keywords(makedirs.get(), {path, Py_True}, kwnames.get());
}

// The class datetime sits inside the module of the same name, hence the extra lookup; now()
// without a zone gives local time.
Ref today_text(const char* format) {
    static const Name datetime{"datetime"};
    static const Name now{"now"};
    static const Name strftime{"strftime"};
    Ref cls = attr(modules().datetime, datetime);
    Ref today = call_method(cls.get(), now);
    return call_method(today.get(), strftime, text(format));
}

Ref round_host(PyObject* number, int digits) {
    static const Name op{"round"};
    return call_method(modules().builtins, op, number, integer(digits));
}

Ref max_of(PyObject* iterable) {
    static const Name op{"max"};
    return call_method(modules().builtins, op, iterable);
}

}  // namespace qv::host
