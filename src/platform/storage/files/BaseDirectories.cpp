/*
 * Works out the user's and the system's standard folders from environment variables, with fixed
 * fallbacks. Values are read anew at each call and nothing is cached, so a changed variable takes
 * effect at once. Only absolute paths count; anything else is treated as if it were not set. Most
 * single folders fall back to a place under Home, and the user folders first consult a file in
 * ConfigHome.
 */
#include "platform/storage/files/BaseDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/storage/files/PathUtil.h"

namespace {

// The variable's value when it is an absolute path, else "".
std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // Covers an unset, an empty and a relative value alike.
    if (value == nullptr || value[0] != '/') {
        return "";
    }
    return paths::Normalize(value);
}

std::string UnderHome(std::string_view rest) {
    return paths::Normalize(basedir::Home() + std::string(rest));
}

std::string BaseDirectory(const char* variable, const char* underHome) {
    std::string value = AbsoluteVariable(variable);
    return value.empty() ? UnderHome(underHome) : value;
}

std::vector<std::string> DirectoryList(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::vector<std::string> dirs = basedir::SplitPathList(value != nullptr ? value : "");
    // The fallback also applies when the variable is set but holds no absolute path, as in
    // "foo:bar".
    return dirs.empty() ? basedir::SplitPathList(fallback) : dirs;
}

// A folder of xdg-user-dirs: the variable, else its line in user-dirs.dirs of the config
// home (XDG_DESKTOP_DIR="$HOME/Desktop"), else that folder of the home.
std::string UserDirectory(const std::string& variable, const char* underHome) {
    std::string folder = AbsoluteVariable(variable.c_str());
    if (!folder.empty()) {
        return folder;
    }
    // If the file cannot be opened, the loop ends at once and the default below is used.
    std::ifstream dirs(basedir::ConfigHome() + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = variable + "=\"";
        // The length test asks for a closing quote besides the opening one. A line that is just
        // XDG_MUSIC_DIR=" has 15 characters, as many as the key, and would make the length below
        // wrap around.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Only a leading $HOME is replaced: "$HOME/Songs" leaves "/Songs" to be put under the
        // home. A value that is still not absolute is passed over and the search goes on.
        if (value.rfind("$HOME", 0) == 0) {
            value = UnderHome(value.substr(5));
        }
        if (!value.empty() && value[0] == '/') {
            return paths::Normalize(value);
        }
    }
    return UnderHome(underHome);
}

}  // namespace

namespace basedir {

// Never empty: the variable comes first, then the password database, then the root folder.
std::string Home() {
    std::string home = AbsoluteVariable("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return paths::Normalize(entry->pw_dir);
    }
    return "/";
}

std::string ConfigHome() {
    return BaseDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string DataHome() {
    return BaseDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string CacheHome() {
    return BaseDirectory("XDG_CACHE_HOME", "/.cache");
}

std::string Desktop() {
    return UserDirectory("XDG_DESKTOP_DIR", "/Desktop");
}

std::string Music() {
    return UserDirectory("XDG_MUSIC_DIR", "/Music");
}

// Has no fallback, so callers must be ready for an empty string.
std::string RuntimeDir() {
    return AbsoluteVariable("XDG_RUNTIME_DIR");
}

std::vector<std::string> ConfigDirs() {
    return DirectoryList("XDG_CONFIG_DIRS", "/etc/xdg");
}

std::vector<std::string> DataDirs() {
    return DirectoryList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::vector<std::string> SplitPathList(const std::string& list) {
    std::vector<std::string> entries;
    size_t start = 0;
    // The end of the list counts as a last separator, and start then moves one past it, which ends
    // the loop. "/a::b:/c" yields "/a" and "/c"; the empty and the relative entry are left out.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') {
            entries.push_back(paths::Normalize(entry));
        }
        start = end + 1;
    }
    return entries;
}

}  // namespace basedir
