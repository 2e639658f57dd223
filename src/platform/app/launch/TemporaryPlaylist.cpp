#include "platform/app/launch/TemporaryPlaylist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include "platform/app/launch/XdgDirs.h"
#include "platform/storage/files/AtomicFile.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace launch {

namespace {

constexpr const char* kPrefix = "launch-";
constexpr const char* kSuffix = ".m3u";

status_t MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return StatusFromErrno(errno);
        }
        if (slash == std::string::npos) {
            return B_OK;
        }
    }
}

void RemoveOldPlaylists(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return;
    }
    const time_t dayAgo = time(nullptr) - 24 * 60 * 60;
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        // The lists, and the temporaries of lists whose writing was cut short.
        const bool list = name.rfind(kPrefix, 0) == 0 && name.ends_with(kSuffix);
        const bool temporary =
            name.rfind(std::string(".") + kPrefix, 0) == 0 && name.ends_with(".tmp");
        if (!list && !temporary) {
            continue;
        }
        struct stat info;
        if (fstatat(dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime < dayAgo) {
            unlinkat(dirfd(listing), item->d_name, 0);
        }
    }
    closedir(listing);
}

}  // namespace

std::string FileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~' || byte == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri;
}

status_t WriteTemporaryPlaylist(const std::vector<std::string>& entries, std::string* path) {
    const std::string dir = CacheHome() + "/mp3veskal/launch";
    status_t status = MakeDirectories(dir);
    if (status != B_OK) {
        return status;
    }
    RemoveOldPlaylists(dir);
    // The player is handed the name only once the list is there whole, under a name nobody
    // could have guessed or taken before.
    const auto newName = [] { return std::string(kPrefix) + RandomName(10) + kSuffix; };
    AtomicFile file;
    status =
        file.SetTo(dir + "/" + newName(), {.mode = 0600, .replace = AtomicFile::Replace::Never});
    if (status != B_OK) {
        return status;
    }
    std::string text = "#EXTM3U\n";
    for (const std::string& entry : entries) {
        text += entry;
        text += '\n';
    }
    status = file.Write(text.data(), text.size());
    if (status != B_OK) {
        return status;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        status = file.CommitAs(newName());
        if (status != B_FILE_EXISTS) {
            break;
        }
    }
    if (status != B_OK) {
        return status;
    }
    *path = file.TargetPath();
    return B_OK;
}

}  // namespace launch
