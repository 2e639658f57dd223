// The freedesktop base directories, read from the environment on every call so that a test
// (or a user's changed session) is seen at once.
#pragma once

#include <string>
#include <vector>

namespace launch {

std::string Home();
// $XDG_CONFIG_HOME, or ~/.config when unset or not absolute; the same for the others.
std::string ConfigHome();
std::string DataHome();
std::string CacheHome();
// $XDG_CONFIG_DIRS (default /etc/xdg) and $XDG_DATA_DIRS (default /usr/local/share:/usr/share),
// most important first, relative entries left out.
std::vector<std::string> ConfigDirs();
std::vector<std::string> DataDirs();
// The names of the current desktop from $XDG_CURRENT_DESKTOP, in ASCII lower case.
std::vector<std::string> CurrentDesktops();

// The absolute entries of a colon-separated list.
std::vector<std::string> SplitPathList(const std::string& list);

}  // namespace launch
