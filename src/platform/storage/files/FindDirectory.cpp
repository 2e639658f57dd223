#include "platform/storage/files/FindDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/storage/files/Path.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

std::string Home() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return mounts::NormalizePath(home);
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return mounts::NormalizePath(entry->pw_dir);
    }
    return "/";
}

std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return mounts::NormalizePath(config);
    }
    return Home() + "/.config";
}

// A folder of xdg-user-dirs: the variable, else its line in user-dirs.dirs
// (XDG_DESKTOP_DIR="$HOME/Desktop"), else the folder of that name in the home.
std::string UserDirectory(const std::string& variable, const char* fallback) {
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && value[0] == '/') {
        return mounts::NormalizePath(value);
    }
    std::ifstream dirs(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = variable + "=\"";
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string path = line.substr(key.size(), line.size() - key.size() - 1);
        if (path.rfind("$HOME", 0) == 0) {
            path = Home() + path.substr(5);
        }
        if (!path.empty() && path[0] == '/') {
            return mounts::NormalizePath(path);
        }
    }
    return Home() + "/" + fallback;
}

std::string Desktop() {
    return UserDirectory("XDG_DESKTOP_DIR", "Desktop");
}

status_t MakeDirectories(const std::string& path) {
    std::string partial;
    size_t position = 1;
    while (position <= path.size()) {
        const size_t slash = std::min(path.find('/', position), path.size());
        partial = path.substr(0, slash);
        position = slash + 1;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return StatusFromErrno(errno);
        }
    }
    return B_OK;
}

// Whether the path equals the prefix or continues it with a '/'.
bool Under(const std::string& path, const std::string& prefix, std::string* rest) {
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    if (path.size() != prefix.size() && path[prefix.size()] != '/') {
        return false;
    }
    *rest = path.substr(prefix.size());
    return true;
}

}  // namespace

status_t find_directory(directory_which which, BPath* path, bool createIt, BVolume* /*volume*/) {
    if (path == nullptr) {
        return B_BAD_VALUE;
    }
    std::string directory;
    switch (which) {
        case B_DESKTOP_DIRECTORY:
            directory = Desktop();
            break;
        case B_COMMON_SETTINGS_DIRECTORY:
        case B_USER_SETTINGS_DIRECTORY:
            directory = ConfigHome();
            break;
        case B_USER_DIRECTORY:
            directory = Home();
            break;
        default:
            path->Unset();
            return B_BAD_VALUE;
    }
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        if (errno != ENOENT || !createIt) {
            path->Unset();
            return StatusFromErrno(errno);
        }
        const status_t status = MakeDirectories(directory);
        if (status != B_OK) {
            path->Unset();
            return status;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        path->Unset();
        return B_NOT_A_DIRECTORY;
    }
    return path->SetTo(directory.c_str());
}

std::string TranslatePath(const std::string& path) {
    std::string rest;
    if (Under(path, "/boot/home/Desktop", &rest)) {
        return Desktop() + rest;
    }
    if (Under(path, "/boot/home/config/settings", &rest)) {
        return ConfigHome() + rest;
    }
    if (Under(path, "/boot/home", &rest)) {
        return Home() + rest;
    }
    return path;
}

std::string MusicDirectory() {
    return UserDirectory("XDG_MUSIC_DIR", "Music");
}
