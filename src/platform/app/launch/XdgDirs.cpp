/*
 * Works out the base directories and the desktop names from environment variables, with fixed
 * fallbacks. Env turns an unset variable into an empty string, so unset and empty are treated
 * alike. Single directories go through BaseDir and fall back to a place under Home; lists go
 * through SplitPathList, which keeps their order.
 */
#include "platform/app/launch/XdgDirs.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace launch {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A relative value counts as unset: "cache" in XDG_CACHE_HOME gives the home directory with
// "/.cache" added.
std::string BaseDir(const char* variable, const char* fallback) {
    const std::string value = Env(variable);
    if (!value.empty() && value[0] == '/') {
        return value;
    }
    return Home() + fallback;
}

// The fallback also applies when the variable is set but holds no absolute entry, as in "a:b".
std::vector<std::string> DirList(const char* variable, const char* fallback) {
    std::vector<std::string> dirs = SplitPathList(Env(variable));
    return dirs.empty() ? SplitPathList(fallback) : dirs;
}

}  // namespace

std::vector<std::string> SplitPathList(const std::string& list) {
    std::vector<std::string> entries;
    size_t start = 0;
    // An empty piece after a trailing colon is still visited, and dropped below; the loop ends
    // when `start` is one past the size.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string entry = list.substr(start, end - start);
        // "/usr/share//" becomes "/usr/share", while the root "/" keeps its only slash.
        while (entry.size() > 1 && entry.back() == '/') {
            entry.pop_back();
        }
        if (!entry.empty() && entry[0] == '/') {
            entries.push_back(std::move(entry));
        }
        start = end + 1;
    }
    return entries;
}

std::string Home() {
    const std::string home = Env("HOME");
    if (!home.empty()) {
        return home;
    }
    // Without HOME, the user database names the directory, and the root stands in when it has no
    // entry.
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
}

std::string ConfigHome() {
    return BaseDir("XDG_CONFIG_HOME", "/.config");
}

std::string DataHome() {
    return BaseDir("XDG_DATA_HOME", "/.local/share");
}

std::string CacheHome() {
    return BaseDir("XDG_CACHE_HOME", "/.cache");
}

std::vector<std::string> ConfigDirs() {
    return DirList("XDG_CONFIG_DIRS", "/etc/xdg");
}

std::vector<std::string> DataDirs() {
    return DirList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

// "KDE:GNOME" gives "kde", "gnome", in the order listed; empty pieces are skipped.
std::vector<std::string> CurrentDesktops() {
    std::vector<std::string> names;
    const std::string list = Env("XDG_CURRENT_DESKTOP");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        // A name is a plain word; anything with a slash would name another directory.
        if (!name.empty() && name.find('/') == std::string::npos) {
            names.push_back(std::move(name));
        }
        start = end + 1;
    }
    return names;
}

}  // namespace launch
