// The installer run: what importing the module does after its functions are
// bound.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

// Sets code1 to code4, base_path, file_path_html and file_path_js on the
// module, then patches the page and the script there in four steps. Each step
// reports its own failure in one printed line and the run goes on; a step
// whose text is already in its file is passed over, so the files hold one
// copy however often the run is made. A failure before the steps (the
// module's path, the bundle folder, the paths) is thrown.
void run_installer(PyObject* module);

}  // namespace qv::installer
