// The settings file "form_data.txt" that the host's front end writes into
// the user data folder (APPDATA/Brisquel_Roulette), and its one-time
// hand-off to a live session.
#pragma once

#include "common/ref.hpp"

namespace qv {

// read_data_from_file(file_path): the JSON value the file holds, or None for
// a file of 0 bytes (which is not opened). The path is a str, bytes or
// os.PathLike object (common/files.hpp). The file is closed on every path.
// Only a regular file of at most `settings_size_limit` bytes is read: any
// other (a folder, a device, a FIFO) or a larger one is an OSError before it
// is opened, as a read that could never end or never be a form.
inline constexpr long long settings_size_limit = 1 << 20;
Ref read_data_from_file(PyObject* file_path);

// process_data(data): data.get("option_menu_quorvex").
Ref process_data(PyObject* data);

// The hand-off of a live session started without a variant: makes the user
// data folder, reads the settings through the module's read_data_from_file,
// empties the file, reads again until the front end has written it anew, and
// returns the option text from the module's process_data. A document that
// is not an object (null, a list, ...) holds no variant yet: the wait goes
// on. Between reads that found nothing the wait pauses `settings_pause`
// seconds through the host's time.sleep, where the host's stop and signals
// reach the thread.
inline constexpr double settings_pause = 0.05;
Ref take_settings_option(PyObject* module);

}  // namespace qv
