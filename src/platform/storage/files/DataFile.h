// The files of the program's own data (index stores, their journals and images, locks): a
// path there is only ever a regular file of ours. A link, a folder, a pipe or a device
// planted in its place is refused, never followed, read or waited on.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"
#include "platform/support/UniqueFd.h"

namespace data_files {

// Opens a data file for reading without following a link and without waiting on a pipe or
// a device: B_OK only for a regular file (the descriptor then blocks as usual);
// B_ENTRY_NOT_FOUND when nothing is there; B_NOT_A_REGULAR_FILE for anything else.
status_t OpenForReading(const std::string& path, UniqueFd* file);

// The same for reading and writing; with create, a missing file is made, 0600, and an
// existing one is left as it is (its mode made 0600 when it is ours).
status_t OpenForWriting(const std::string& path, bool create, UniqueFd* file);

// Whether the path is free for a data file or holds a regular one: B_OK for nothing there or
// a regular file, B_NOT_A_REGULAR_FILE for anything else, or the status of looking. For the
// files that a library opens by path itself.
status_t CheckPath(const std::string& path);

}  // namespace data_files
