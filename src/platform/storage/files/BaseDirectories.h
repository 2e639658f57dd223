// The user's base directories, as the freedesktop rules (and xdg-user-dirs) place them.
#pragma once

#include <string>
#include <vector>

// The one reader of the base directories for every part of the program and its tools, read
// from the environment on every call so that a changed session (or a test) is seen at once.
// HOME counts only when it is an absolute path: unset, empty or relative (a service manager,
// `env -i`) it is the home directory of the user's passwd entry. An XDG_* variable that is
// unset, empty or relative is ignored and its default taken, as the freedesktop rules say.
// Every path comes back normalised: absolute, no "." or ".." parts, no trailing slash.
namespace basedir {

std::string Home();
// $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::string DataHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::string CacheHome();
// The desktop of xdg-user-dirs: $XDG_DESKTOP_DIR, else its line in user-dirs.dirs of the
// config home (XDG_DESKTOP_DIR="$HOME/Desktop"), else ~/Desktop.
std::string Desktop();
// The music folder of xdg-user-dirs, found as the desktop is (XDG_MUSIC_DIR), else ~/Music;
// whether or not it exists.
std::string Music();
// $XDG_RUNTIME_DIR, or "" when it is unset or relative (there is no default).
std::string RuntimeDir();
// $XDG_CONFIG_DIRS (default /etc/xdg) and $XDG_DATA_DIRS (default /usr/local/share:/usr/share),
// most important first, relative entries left out.
std::vector<std::string> ConfigDirs();
std::vector<std::string> DataDirs();

// The absolute entries of a colon-separated list, trailing slashes removed.
std::vector<std::string> SplitPathList(const std::string& list);

}  // namespace basedir
