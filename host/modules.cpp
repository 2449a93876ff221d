/*
 * Imports the host modules into local references first and publishes them together, so that
 * readers of modules() share one complete set.
 */
#include "host/modules.hpp"

#include "common/call.hpp"
#include "common/files.hpp"

namespace qv::host {

namespace {
// Process-wide and never released: the modules live as long as the process.
Modules bound{};
}  // namespace

void bind() {
    static const Name print{"print"};
    Ref rotavo = import("Rotavo");
    Ref live_graph = import("Live_Graph");
    Ref time = import("time");
    Ref random = import("random");
    Ref datetime = import("datetime");
    Ref os = import("os");
    Ref json = import("json");
    Ref builtins = import("builtins");
    if (!has_attr(builtins.get(), print)) raise(PyExc_ImportError, "the host has no print function");
    bind_file_services(builtins.get(), os.get());
    // The order must match the fields of Modules: all are PyObject*, so a swap would still
    // compile. release() hands over each reference without a decref.
    bound = Modules{rotavo.release(), live_graph.release(), time.release(), random.release(),
                    datetime.release(), os.release(), json.release(), builtins.release()};
}

const Modules& modules() noexcept { return bound; }

}  // namespace qv::host
