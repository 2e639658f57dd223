// The desktops of the session, as the freedesktop rules name them; the base directories
// themselves come from basedir (platform/storage/files/BaseDirectories.h).
#pragma once

#include <string>
#include <vector>

namespace launch {

// The names of the current desktop from $XDG_CURRENT_DESKTOP, in ASCII lower case.
std::vector<std::string> CurrentDesktops();

}  // namespace launch
