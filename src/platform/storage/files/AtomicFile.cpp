/*
 * Writes new content to a temporary beside the target and moves it into place in a single step.
 * SetTo checks the target, opens its directory and creates the temporary. Later steps work on leaf
 * names relative to that open directory, so content and target stay in one directory. Two statuses
 * steer the rest: status_ says whether a temporary is open at all, spoilt_ keeps the first failed
 * write for Commit to answer. Failures after the checks in CommitAs go through Fail, which cancels
 * and leaves the reason in status_. RandomName and TemporaryName give the names, whose fixed shape
 * RemoveAbandoned relies on to recognize leftovers.
 */
#include "platform/storage/files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>

#include "platform/storage/files/PathUtil.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// Tries at a free temporary name before giving up: a clash of two random names is already
// most unlikely; many in a row mean that something else is wrong.
constexpr int kNameTries = 64;
// Fixed, because RemoveAbandoned cuts this many characters plus ".tmp" off a sample name to find
// the prefix it searches for.
constexpr size_t kRandomLength = 10;

// The status of an entry found at a target's path, as far as replacing it goes.
status_t Classify(const struct stat& info, bool anyButFolders = false) {
    if (S_ISREG(info.st_mode)) {
        return B_OK;
    }
    if (S_ISDIR(info.st_mode)) {
        return B_IS_A_DIRECTORY;
    }
    // Symbolic links would land here too, so both callers deal with them before asking.
    return anyButFolders ? B_OK : B_NOT_A_REGULAR_FILE;
}

// ".leaf.RANDOM.tmp", the leaf shortened as far as the name would be too long.
std::string TemporaryName(const std::string& leaf) {
    // The extra characters are two dots, the random part and ".tmp", 16 in all. With a NAME_MAX of
    // 255 the leaf keeps at most 239 bytes.
    constexpr size_t kSpare = NAME_MAX - (1 + 1 + kRandomLength + 4);
    return "." + leaf.substr(0, kSpare) + "." + RandomName(kRandomLength) + ".tmp";
}

// renameat without replacing: B_FILE_EXISTS when the new name is taken.
status_t RenameNoReplace(int directory, const std::string& from, const std::string& to) {
    if (renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) {
        return B_OK;
    }
    // These three errors mean that the flag or the call is not supported. Others, a taken name
    // among them, are final answers.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return StatusFromErrno(errno);
    }
    // A file system without the flag: a hard link fails just as well on a taken name.
    if (linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) {
        return StatusFromErrno(errno);
    }
    // The file already stands under its new name here, so a failure to remove the old one does not
    // change the result.
    unlinkat(directory, from.c_str(), 0);
    return B_OK;
}

}  // namespace

std::string RandomName(size_t length) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kCount = sizeof kLetters - 1;
    std::string bytes(length, '\0');
    size_t got = 0;
    while (got < length) {
        // May deliver fewer bytes than asked for, or be interrupted by a signal, hence the loop
        // that counts what has arrived.
        const ssize_t count = getrandom(bytes.data() + got, length - got, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        got += size_t(count);
    }
    // Only the bytes still lacking are taken from the other source; those already received stay.
    if (got < length) {
        std::random_device device;
        for (; got < length; ++got) {
            bytes[got] = char(device());
        }
    }
    std::string name(length, 'a');
    for (size_t i = 0; i < length; ++i) {
        // Maps a byte of 0 to 255 onto the 62 letters: 200 % 62 is 14, which gives 'O'.
        name[i] = kLetters[static_cast<unsigned char>(bytes[i]) % kCount];
    }
    return name;
}

AtomicFile::~AtomicFile() {
    Cancel();
}

// Cancel resets status_ to B_NO_INIT, so the reason has to be stored after it. Later calls to
// Write or Commit then answer this status until the next SetTo.
status_t AtomicFile::Fail(status_t status) {
    Cancel();
    status_ = status;
    return status;
}

status_t AtomicFile::SetTo(const std::string& path, const Options& options) {
    // Drops a replacement still under way, so one object can serve several files in turn.
    Cancel();
    options_ = options;
    spoilt_ = B_OK;
    status_ = B_NO_INIT;
    if (path.empty() || path[0] != '/') {
        return status_ = B_BAD_VALUE;
    }
    std::string directory;
    std::string leaf;
    paths::Split(path, &directory, &leaf);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return status_ = B_BAD_VALUE;
    }
    UniqueFd directoryFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directoryFd.Valid()) {
        return status_ = StatusFromErrno(errno);
    }
    struct stat info {};
    // Looks at the entry itself, not through a link. A missing target is fine, and an existing one
    // passes even with Replace::Never, which is decided only at the commit.
    if (fstatat(directoryFd.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode) && options.links == LinkPolicy::FollowToRegularFile) {
            // The file the link points to is replaced where it lies.
            char* resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr) {
                return status_ = StatusFromErrno(errno);
            }
            const std::string target = resolved;
            std::free(resolved);
            struct stat pointed {};
            if (lstat(target.c_str(), &pointed) != 0) {
                return status_ = StatusFromErrno(errno);
            }
            if (const status_t kind = Classify(pointed); kind != B_OK) {
                return status_ = kind;
            }
            // From here on directory and leaf are those of the file the link points to. The
            // temporary must be made there, since a rename cannot cross file systems and would
            // otherwise replace the link.
            paths::Split(target, &directory, &leaf);
            directoryFd.Reset(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!directoryFd.Valid()) {
                return status_ = StatusFromErrno(errno);
            }
        } else if (!S_ISLNK(info.st_mode)) {
            if (const status_t kind =
                    Classify(info, options.links == LinkPolicy::ReplaceAllButFolders);
                kind != B_OK) {
                return status_ = kind;
            }
        }
    } else if (errno != ENOENT) {
        return status_ = StatusFromErrno(errno);
    }

    int fd = -1;
    std::string temporary;
    if (options.unnamed) {
        fd = openat(directoryFd.Get(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, options.mode);
        // These errors tell of a file system or kernel without O_TMPFILE; fd stays negative and
        // the loop below makes a named temporary instead.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return status_ = StatusFromErrno(errno);
        }
    }
    for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
        temporary = TemporaryName(leaf);
        fd = openat(directoryFd.Get(), temporary.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, options.mode);
        if (fd < 0 && errno != EEXIST) {
            return status_ = StatusFromErrno(errno);
        }
    }
    if (fd < 0) {
        return status_ = B_FILE_EXISTS;
    }
    // Held until the temporary is renamed or removed: RemoveAbandoned passes it over.
    flock(fd, LOCK_EX | LOCK_NB);
    // The members are filled only once the temporary exists; the failures above leave them as
    // Cancel did.
    directoryFd_ = std::move(directoryFd);
    directory_ = directory;
    leaf_ = leaf;
    target_ = directory == "/" ? "/" + leaf : directory + "/" + leaf;
    // Empty for an unnamed temporary. CommitAs takes this as the sign that Name must run first.
    temporary_ = temporary;
    temporaryPath_ = temporary.empty()  ? ""
                     : directory == "/" ? "/" + temporary
                                        : directory + "/" + temporary;
    const status_t adopted = file_.Adopt(fd, temporaryPath_, B_READ_WRITE);
    if (adopted != B_OK) {
        if (!temporary_.empty()) {
            unlinkat(directoryFd_.Get(), temporary_.c_str(), 0);
        }
        temporary_.clear();
        return status_ = adopted;
    }
    return status_ = B_OK;
}

status_t AtomicFile::Write(const void* buffer, size_t size) {
    if (status_ != B_OK) {
        return status_;
    }
    if (spoilt_ != B_OK) {
        return spoilt_;
    }
    // A negative result is itself the status. A short count, say 1000 of 4096 bytes, is taken as a
    // full disk.
    const ssize_t written = file_.Write(buffer, size);
    if (written == ssize_t(size)) {
        return B_OK;
    }
    spoilt_ = written < 0 ? status_t(written) : B_DEVICE_FULL;
    return spoilt_;
}

void AtomicFile::Spoil(status_t status) {
    // The first failure wins. B_OK is turned into B_ERROR because B_OK in spoilt_ means that
    // nothing went wrong.
    if (spoilt_ == B_OK) {
        spoilt_ = status == B_OK ? B_ERROR : status;
    }
}

// Repeats the check of SetTo right before the rename, as the entry may have changed while the
// content was written, or CommitAs may name another leaf.
status_t AtomicFile::CheckTarget(int directory, const std::string& leaf) const {
    struct stat info {};
    if (fstatat(directory, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? B_OK : StatusFromErrno(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        // Under FollowToRegularFile the link's target was taken at SetTo; a link that has
        // appeared there since is not replaced.
        return options_.links != LinkPolicy::FollowToRegularFile ? B_OK : B_NOT_A_REGULAR_FILE;
    }
    return Classify(info, options_.links == LinkPolicy::ReplaceAllButFolders);
}

status_t AtomicFile::Commit() {
    return CommitAs(leaf_);
}

status_t AtomicFile::CommitAs(const std::string& leaf) {
    if (status_ != B_OK) {
        return status_;
    }
    if (spoilt_ != B_OK) {
        return Fail(spoilt_);
    }
    if (leaf.empty() || leaf.find('/') != std::string::npos || leaf == "." || leaf == "..") {
        // Returns without Fail: an unusable name costs nothing, and the caller can try again with
        // another.
        return B_BAD_VALUE;
    }
    // Must come before the rename; otherwise a crash could leave the new name on content that
    // never reached the disk.
    if (options_.durable && fsync(file_.Descriptor()) != 0) {
        return Fail(StatusFromErrno(errno));
    }
    // Skipped on a second try after B_FILE_EXISTS, since the first try already gave the temporary
    // its name.
    if (temporary_.empty()) {
        if (const status_t named = Name(); named != B_OK) {
            return Fail(named);
        }
    }
    const int directory = directoryFd_.Get();
    if (options_.replace == Replace::Never) {
        const status_t renamed = RenameNoReplace(directory, temporary_, leaf);
        if (renamed == B_FILE_EXISTS) {
            return renamed;  // the temporary stays for another name
        }
        if (renamed != B_OK) {
            return Fail(renamed);
        }
    } else {
        if (const status_t target = CheckTarget(directory, leaf); target != B_OK) {
            return Fail(target);
        }
        if (renameat(directory, temporary_.c_str(), directory, leaf.c_str()) != 0) {
            return Fail(StatusFromErrno(errno));
        }
    }
    // The temporary's name is gone after the rename, so it is forgotten here and a later Cancel
    // has nothing to unlink.
    temporary_.clear();
    file_.Unset();
    leaf_ = leaf;
    target_ = directory_ == "/" ? "/" + leaf : directory_ + "/" + leaf;
    // The rename reaches the disk with the directory.
    if (options_.durable) {
        fsync(directory);
    }
    directoryFd_.Reset();
    status_ = B_NO_INIT;
    return B_OK;
}

status_t AtomicFile::Name() {
    // linkat of the descriptor itself (AT_EMPTY_PATH) needs a privilege; through /proc it
    // does not.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.Descriptor());
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string temporary = TemporaryName(leaf_);
        // AT_SYMLINK_FOLLOW makes the link go to the open file and not to the entry in /proc. The
        // lock from SetTo belongs to the open file, so it covers the new name at once.
        if (linkat(AT_FDCWD, self.c_str(), directoryFd_.Get(), temporary.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = temporary;
            temporaryPath_ = directory_ == "/" ? "/" + temporary : directory_ + "/" + temporary;
            return B_OK;
        }
        if (errno != EEXIST) {
            return StatusFromErrno(errno);
        }
    }
    return B_FILE_EXISTS;
}

void AtomicFile::RemoveAbandoned(const std::string& path) {
    std::string directory;
    std::string leaf;
    paths::Split(path, &directory, &leaf);
    // A sample that is never created, used for its length and prefix. For the leaf "list" it has
    // 20 characters and the prefix is ".list.".
    const std::string name = TemporaryName(leaf);
    const std::string prefix = name.substr(0, name.size() - kRandomLength - 4);
    UniqueFd directoryFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // closedir closes the descriptor it was given, while directoryFd is still needed for openat
    // and unlinkat, so the listing gets a copy.
    const int copy = directoryFd.Valid() ? fcntl(directoryFd.Get(), F_DUPFD_CLOEXEC, 0) : -1;
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string_view found = entry->d_name;
        // The length is compared first, which keeps the substr calls in range and passes over
        // temporaries of longer leaves: ".a.b.…" also starts with ".a.".
        if (found.size() != name.size() || found.substr(0, prefix.size()) != prefix ||
            found.substr(found.size() - 4) != ".tmp") {
            continue;
        }
        // O_NONBLOCK keeps a FIFO of a matching name from stalling the open.
        UniqueFd file(openat(directoryFd.Get(), entry->d_name,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        // The lock is tried last, only on a regular file unchanged for 60 seconds. If it fails, a
        // writer still holds the file. If it succeeds, it lasts until the file has been unlinked.
        if (file.Valid() && fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
            now - info.st_mtime >= 60 && flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
            unlinkat(directoryFd.Get(), entry->d_name, 0);
        }
    }
    closedir(listing);
}

// Harmless when repeated or when nothing is open. An unnamed temporary has no entry to unlink and
// vanishes when its descriptor closes.
void AtomicFile::Cancel() {
    file_.Unset();
    if (!temporary_.empty() && directoryFd_.Valid()) {
        unlinkat(directoryFd_.Get(), temporary_.c_str(), 0);
    }
    temporary_.clear();
    directoryFd_.Reset();
    status_ = B_NO_INIT;
}
