#include "platform/storage/files/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/files/File.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/UniqueFd.h"

BDirectory::BDirectory(const char* path) {
    SetTo(path);
}

status_t BDirectory::SetTo(const char* path) {
    Unset();
    std::string resolved;
    const status_t status = paths::ResolveEntry(path, &resolved);
    if (status != B_OK) {
        return SetFailed(status);
    }
    // O_DIRECTORY makes the open fail for anything but a directory. ResolveEntry leaves a link in
    // the last place unresolved, and this open follows it.
    const int fd = open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return SetFailed(StatusFromErrno(errno));
    }
    return SetToDescriptor(fd, std::move(resolved));
}

bool BDirectory::Contains(const char* name, int32 nodeFlags) const {
    if (InitCheck() != B_OK || name == nullptr || name[0] == '\0') {
        return false;
    }
    struct stat info {};
    // The link itself is examined, so a link to a folder counts as a link and a dangling one is
    // still found.
    if (fstatat(Descriptor(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    int32 kind = B_FILE_NODE;  // FIFOs, sockets and devices take a name as a file does
    if (S_ISDIR(info.st_mode)) {
        kind = B_DIRECTORY_NODE;
    } else if (S_ISLNK(info.st_mode)) {
        kind = B_SYMLINK_NODE;
    }
    return (kind & nodeFlags) != 0;
}

status_t BDirectory::CreateFile(const char* path, BFile* file, bool failIfExists) {
    if (path == nullptr || path[0] == '\0' || file == nullptr) {
        return B_BAD_VALUE;
    }
    file->Unset();
    if (InitCheck() != B_OK) {
        return InitCheck();
    }
    std::string fullPath;
    if (path[0] == '/') {
        const status_t status = paths::ResolveEntry(path, &fullPath);
        if (status != B_OK) {
            return status;
        }
    } else {
        fullPath = paths::Normalize(NodePath() + "/" + path);
    }
    const uint32 mode =
        B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE | (failIfExists ? B_FAIL_IF_EXISTS : 0);
    // A link at the name is never followed: writing through it would empty and retype
    // whatever it points to. It is replaced by the new file instead.
    const int base = path[0] == '/' ? AT_FDCWD : Descriptor();
    const char* name = path[0] == '/' ? fullPath.c_str() : path;
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW |
                      (failIfExists ? O_EXCL : 0);
    UniqueFd fd(openat(base, name, flags, 0666));
    if (!fd.Valid() && errno == ELOOP && !failIfExists) {
        struct stat info {};
        if (fstatat(base, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
            unlinkat(base, name, 0) == 0) {
            fd.Reset(openat(base, name, flags | O_EXCL, 0666));
        } else {
            errno = ELOOP;
        }
    }
    if (!fd.Valid()) {
        return StatusFromErrno(errno);
    }
    // Only a regular file is emptied and handed out: a FIFO or a device in the file's place
    // is left as it is.
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) {
        return StatusFromErrno(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_NOT_A_REGULAR_FILE;
    }
    if (!failIfExists && info.st_size != 0 && ftruncate(fd.Get(), 0) != 0) {
        return StatusFromErrno(errno);
    }
    return file->Adopt(fd.Release(), std::move(fullPath), mode);
}
