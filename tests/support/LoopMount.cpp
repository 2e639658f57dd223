/*
 * Mounts a file system for a test in one of two ways: ext4 and vfat go through MountImage, which
 * sizes a file, formats it and loop-mounts it with the mount program, while other types are
 * mounted directly with mount(2). A step that fails leaves mounted_ false and its message in
 * reason_, and nothing is thrown for it.
 */
#include "support/LoopMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/ChildProcess.h"

namespace test_support {

LoopMount::LoopMount(const std::string& type, const std::string& options, int imageKiB,
                     const std::string& directory)
    : point_(directory.empty() ? dir_ / "mnt" : directory) {
    std::error_code error;
    std::filesystem::create_directories(point_, error);
    if (type == "ext4" || type == "vfat") {
        MountImage(type, options, imageKiB);
        return;
    }
    mounted_ = ::mount(type.c_str(), point_.c_str(), type.c_str(), 0,
                       options.empty() ? nullptr : options.c_str()) == 0;
    if (!mounted_) {
        reason_ = "mounting " + type + " is refused here: " + std::strerror(errno);
    }
}

void LoopMount::MountImage(const std::string& type, const std::string& options, int imageKiB) {
    const std::string image = dir_ / "image";
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // Widened to off_t before multiplying, so a large size does not overflow int; 16384 KiB
    // becomes 16777216 bytes.
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t(imageKiB) * 1024) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!sized) {
        reason_ =
            "cannot make an image of " + std::to_string(imageKiB) + " KiB: " + std::strerror(errno);
        return;
    }
    const RunResult formatted =
        type == "vfat"
            ? RunProgram({"mkfs.vfat", image})
            : RunProgram({"mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^has_journal", image});
    if (formatted.exitStatus != 0) {
        reason_ = "cannot make a " + type + " image: " + formatted.out + formatted.err;
        return;
    }
    // With options "ro" the argument is "loop,ro"; without options it is just "loop".
    const RunResult mounted =
        RunProgram({"mount", "-o", "loop" + (options.empty() ? "" : "," + options), image, point_});
    mounted_ = mounted.exitStatus == 0;
    if (!mounted_) {
        reason_ = "mounting is refused here: " + mounted.err;
    }
}

// This body runs before dir_ is destroyed, so the mount is detached before the temporary directory
// is removed.
LoopMount::~LoopMount() {
    Unmount();
}

void LoopMount::Unmount() {
    // Clearing the flag lets a test unmount early without the destructor detaching the same path
    // again.
    if (mounted_) {
        // Detached: the loop device goes with the last user of the mount.
        ::umount2(point_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

bool LoopMount::MakeReadOnly() {
    // With MS_BIND the remount changes only this mount point's read-only flag, not the file system
    // itself.
    return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_BIND, nullptr) ==
           0;
}

}  // namespace test_support
