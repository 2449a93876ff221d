// The host interpreter's standard services, reached through the modules bound
// at import; each function is looked up at the moment of the call. Opening,
// closing and printing are the shared file services of common/files.hpp.
#pragma once

#include "common/files.hpp"

namespace qv::host {

using qv::print_line;

Ref time_now();                    // time.time()
void sleep(PyObject* seconds);     // time.sleep(seconds)
Ref randint(long low, long high);  // random.randint(low, high), the shared generator
PyObject* random_module() noexcept;  // borrowed, bound at import
Ref json_load(PyObject* file);     // json.load(file)
PyObject* json_module() noexcept;  // borrowed, bound at import
Ref file_status(PyObject* path);   // os.stat(path)
Ref environment(const char* name); // os.getenv(name)
Ref path_join(PyObject* head, const char* tail);  // os.path.join(head, tail)
void make_folders(PyObject* path); // os.makedirs(path, exist_ok=True)
Ref today_text(const char* format);  // datetime.datetime.now().strftime(format)
Ref round_host(PyObject* number, int digits);  // round(number, digits)
Ref max_of(PyObject* iterable);    // max(iterable)

}  // namespace qv::host
