#include "platform/storage/files/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace data_files {

namespace {

status_t Open(const std::string& path, int flags, UniqueFd* file) {
    // O_NONBLOCK: opening a pipe or a device must not wait; O_NOCTTY: a terminal planted
    // there does not become ours.
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // ELOOP: the leaf is a link; EISDIR, ENXIO (a pipe without a reader opened for
        // writing): something else than a file.
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
            return B_NOT_A_REGULAR_FILE;
        }
        return StatusFromErrno(errno);
    }
    UniqueFd opened(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return StatusFromErrno(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return B_NOT_A_REGULAR_FILE;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        return StatusFromErrno(errno);
    }
    if (info.st_uid == geteuid() && (info.st_mode & 07777) != 0600) {
        // What holds paths and tags is the user's alone.
        if ((flags & O_ACCMODE) != O_RDONLY) {
            fchmod(fd, 0600);
        }
    }
    *file = std::move(opened);
    return B_OK;
}

}  // namespace

status_t OpenForReading(const std::string& path, UniqueFd* file) {
    return Open(path, O_RDONLY, file);
}

status_t OpenForWriting(const std::string& path, bool create, UniqueFd* file) {
    return Open(path, O_RDWR | (create ? O_CREAT : 0), file);
}

status_t CheckPath(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? B_OK : StatusFromErrno(errno);
    }
    return S_ISREG(info.st_mode) ? B_OK : B_NOT_A_REGULAR_FILE;
}

}  // namespace data_files
