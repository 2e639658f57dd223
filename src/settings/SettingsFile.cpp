#include "settings/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/storage/files/File.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"
#include "settings/SettingsRecord.h"

namespace settings {

namespace {

// A record is a few kilobytes; a file far beyond what twenty fields of typed text could
// fill is not one.
constexpr off_t kLargestRecord = 64 * 1024 * 1024;

status_t FromErrno(int error) {
    switch (error) {
        case ENOENT:
            return B_ENTRY_NOT_FOUND;
        case EACCES:
        case EPERM:
            return B_PERMISSION_DENIED;
        case ENOSPC:
        case EDQUOT:
            return B_DEVICE_FULL;
        case EROFS:
            return B_READ_ONLY_DEVICE;
        case ENOMEM:
            return B_NO_MEMORY;
        default:
            return B_IO_ERROR;
    }
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }
    int Get() const { return fd_; }
    int Close() {
        int result = 0;
        if (fd_ >= 0) {
            result = ::close(fd_);
            fd_ = -1;
        }
        return result;
    }

private:
    int fd_;
};

// The new file until it has replaced the old one: removed unless committed.
class PendingFile {
public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {}
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!committed_ && !path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    const std::string& Path() const { return path_; }
    void Commit() { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

status_t WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FromErrno(errno);
        }
        if (written == 0) {
            return B_DEVICE_FULL;
        }
        done += size_t(written);
    }
    return B_OK;
}

}  // namespace

status_t SettingsPath(std::string* path) {
    BPath directory;
    status_t status = find_directory(B_COMMON_SETTINGS_DIRECTORY, &directory, false);
    if (status != B_OK) {
        return status;
    }
    BPath file(directory.Path(), kSettingsLeaf);
    if (file.InitCheck() != B_OK) {
        return file.InitCheck();
    }
    *path = file.Path();
    return B_OK;
}

ReadResult ReadRecord(BMessage* record) {
    record->MakeEmpty();
    record->what = 0;
    std::string path;
    if (SettingsPath(&path) != B_OK) {
        return ReadResult::NoDirectory;
    }
    BFile file;
    if (file.SetTo(path.c_str(), B_READ_ONLY) != B_OK) {
        return ReadResult::NoFile;
    }
    off_t size = 0;
    if (file.GetSize(&size) != B_OK || size <= 0 || size > kLargestRecord) {
        return ReadResult::Read;
    }
    std::string bytes(size_t(size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = file.Read(bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            break;
        }
        done += size_t(got);
    }
    bytes.resize(done);
    BMessage read;
    if (read.Unflatten(bytes.data(), bytes.size()) == B_OK) {
        *record = std::move(read);
    }
    return ReadResult::Read;
}

status_t WriteRecord(const BMessage& record) {
    std::string path;
    status_t status = SettingsPath(&path);
    if (status != B_OK) {
        return status;
    }
    std::string bytes;
    status = record.Flatten(&bytes);
    if (status != B_OK) {
        return status;
    }
    // A settings file that is a link (into a folder of dotfiles) keeps being one: the
    // record replaces the file it points to.
    if (char* target = ::realpath(path.c_str(), nullptr)) {
        path = target;
        std::free(target);
    }
    const std::string directory = path.substr(0, path.rfind('/') + 1);

    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return FromErrno(errno);
    }
    Descriptor file(fd);
    PendingFile pending(pattern);
    // The record holds what the user searched for: for the user's eyes only.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    status = WriteAll(fd, bytes);
    if (status != B_OK) {
        return status;
    }
    if (::fsync(fd) != 0 || file.Close() != 0) {
        return FromErrno(errno);
    }
    if (::rename(pending.Path().c_str(), path.c_str()) != 0) {
        return FromErrno(errno);
    }
    pending.Commit();
    // The rename itself reaches the disk with the directory.
    Descriptor parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() >= 0) {
        ::fsync(parent.Get());
    }
    return B_OK;
}

}  // namespace settings
