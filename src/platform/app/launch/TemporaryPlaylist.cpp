#include "platform/app/launch/TemporaryPlaylist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include "platform/storage/files/FindDirectory.h"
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
        if (name.rfind(kPrefix, 0) != 0 || !name.ends_with(kSuffix)) {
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
    const std::string dir = basedir::CacheHome() + "/mp3veskal/launch";
    status_t status = MakeDirectories(dir);
    if (status != B_OK) {
        return status;
    }
    RemoveOldPlaylists(dir);
    std::string name = dir + "/" + kPrefix + "XXXXXX" + kSuffix;
    const int fd = mkostemps(name.data(), static_cast<int>(std::string(kSuffix).size()), O_CLOEXEC);
    if (fd < 0) {
        return StatusFromErrno(errno);
    }
    std::string text = "#EXTM3U\n";
    for (const std::string& entry : entries) {
        text += entry;
        text += '\n';
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            status = count < 0 ? StatusFromErrno(errno) : B_IO_ERROR;
            break;
        }
        written += static_cast<size_t>(count);
    }
    if (close(fd) != 0 && status == B_OK) {
        status = StatusFromErrno(errno);
    }
    if (status != B_OK) {
        unlink(name.c_str());
        return status;
    }
    *path = std::move(name);
    return B_OK;
}

}  // namespace launch
