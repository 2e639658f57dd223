#include "settings/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/storage/files/AtomicFile.h"
#include "platform/storage/files/File.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/UniqueFd.h"
#include "settings/SettingsRecord.h"

namespace settings {

namespace {

// A record is a few kilobytes; a file far beyond what twenty fields of typed text could
// fill is not one.
constexpr off_t kLargestRecord = 64 * 1024 * 1024;

bool DanglingLink(const std::string& path, std::string* target);

// Why a record could not be saved at `path`, for the user.
std::string Reason(const std::string& path, status_t status) {
    if (std::string target; DanglingLink(path, &target)) {
        return path + " is a link to " + target + ", which cannot be made: " + StatusText(status);
    }
    if (status == B_NOT_A_REGULAR_FILE || status == B_IS_A_DIRECTORY) {
        std::string target;
        const std::string what = status == B_IS_A_DIRECTORY ? "a directory" : "not a regular file";
        if (paths::ReadLink(path, &target) == B_OK && !target.empty()) {
            return path + " is a link to " + target + ", " +
                   (status == B_IS_A_DIRECTORY ? "which is a directory" : "which is " + what) +
                   "; it was left alone";
        }
        return path + " is " + what + "; it was left alone";
    }
    return path + ": " + StatusText(status);
}

// The target of the symbolic link at `path` when it points to nothing (a dotfile manager's
// link into a folder whose file does not exist yet), as an absolute path; false for
// anything else.
bool DanglingLink(const std::string& path, std::string* target) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        stat(path.c_str(), &info) == 0 || errno != ENOENT) {
        return false;
    }
    if (paths::ReadLink(path, target) != B_OK || target->empty()) {
        return false;
    }
    if ((*target)[0] != '/') {
        std::string directory;
        std::string leaf;
        paths::Split(path, &directory, &leaf);
        *target = (directory == "/" ? "" : directory) + "/" + *target;
    }
    return true;
}

// The file a dangling link points to, made as the link asks: a new, empty regular file,
// never an entry that is there already (another link included). The record then replaces
// it as it replaces the file of any link. Removed again unless `keep` is called: a run
// whose record could not be written leaves no empty settings behind.
class LinkTarget {
public:
    status_t Create(const std::string& target) {
        UniqueFd fd(
            open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            return StatusFromErrno(errno);
        }
        struct stat info {};
        fstat(fd.Get(), &info);
        path_ = target;
        device_ = info.st_dev;
        inode_ = info.st_ino;
        return B_OK;
    }
    void Keep() { path_.clear(); }
    ~LinkTarget() {
        struct stat info {};
        // Only the file made here, if it is still the one there.
        if (!path_.empty() && lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ &&
            info.st_ino == inode_ && info.st_size == 0) {
            unlink(path_.c_str());
        }
    }

private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Says, once at start, why this run's settings will not be kept when the settings path is a
// link whose file cannot be made.
void CheckLinkCanBeCreated(const std::string& path) {
    std::string target;
    if (!DanglingLink(path, &target)) {
        return;
    }
    std::string directory;
    std::string leaf;
    paths::Split(target, &directory, &leaf);
    struct stat info {};
    status_t status = B_OK;
    if (stat(directory.c_str(), &info) != 0) {
        status = StatusFromErrno(errno);
    } else if (!S_ISDIR(info.st_mode)) {
        status = B_NOT_A_DIRECTORY;
    } else if (access(directory.c_str(), W_OK | X_OK) != 0) {
        status = StatusFromErrno(errno);
    }
    if (status != B_OK) {
        std::fprintf(stderr,
                     "mp3veskal: the settings will not be kept: %s is a link to %s, which "
                     "cannot be made (%s: %s)\n",
                     path.c_str(), target.c_str(), directory.c_str(), StatusText(status).c_str());
    }
}

}  // namespace

status_t SettingsPath(std::string* path) {
    BPath directory;
    status_t status = find_directory(B_COMMON_SETTINGS_DIRECTORY, &directory, true);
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
        CheckLinkCanBeCreated(path);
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
    // A damaged record still gives every field that is whole; the rest take their defaults.
    BMessage read;
    read.Salvage(bytes.data(), bytes.size());
    *record = std::move(read);
    return ReadResult::Read;
}

status_t WriteRecord(const BMessage& record, std::string* failure) {
    std::string path;
    status_t status = SettingsPath(&path);
    if (status == B_OK) {
        status = WriteRecordAt(path, record);
    }
    if (status != B_OK) {
        const std::string text = std::string(kSaveFailurePrefix) +
                                 (path.empty() ? "the settings directory cannot be found or made"
                                               : Reason(path, status));
        std::fprintf(stderr, "mp3veskal: %s\n", text.c_str());
        if (failure != nullptr) {
            *failure = text;
        }
    } else if (failure != nullptr) {
        failure->clear();
    }
    return status;
}

status_t WriteRecordAt(const std::string& path, const BMessage& record) {
    std::string bytes;
    status_t status = record.Flatten(&bytes);
    if (status != B_OK) {
        return status;
    }
    // A settings file that is a link (into a folder of dotfiles) keeps being one: the record
    // replaces the regular file it points to, made first when it does not exist yet. A link
    // to anything else is left alone. The record holds what the user searched for: for the
    // user's eyes only.
    LinkTarget created;
    if (std::string target; DanglingLink(path, &target)) {
        if (status = created.Create(target); status != B_OK) {
            return status;
        }
    }
    AtomicFile file;
    status = file.SetTo(path, {.mode = 0600, .links = AtomicFile::LinkPolicy::FollowToRegularFile});
    if (status != B_OK) {
        return status;
    }
    status = file.Write(bytes.data(), bytes.size());
    if (status != B_OK) {
        return status;
    }
    status = file.Commit();
    if (status == B_OK) {
        created.Keep();
    }
    return status;
}

}  // namespace settings
