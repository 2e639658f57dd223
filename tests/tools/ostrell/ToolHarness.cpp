/*
 * Builds the paths of the programs under test from the build directory, opens up a user's
 * directories, mounts file systems and reads extended attributes. A LoopMount does its work in the
 * constructor by running the system's own tools, and a failure there leaves a reason instead of
 * throwing. The destructor undoes just what was reached.
 */
#include "ToolHarness.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

namespace fixtures {

void IsolatedUser::OpenToEveryone() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
        // is_directory() and chmod() both follow links, so without the second check a link could
        // change the mode of a folder outside the root.
        if (entry.is_directory() && !entry.is_symlink()) {
            chmod(entry.path().c_str(), 0777);
        }
    }
    // The iterator yields what is below the root, not the root itself.
    chmod(Root().c_str(), 0777);
}

std::string OstrellProgram() {
    return std::string(VESKAL_BINARY_DIR) + "/tools/ostrell/ostrell";
}

std::string VeskalQueryProgram() {
    return std::string(VESKAL_BINARY_DIR) + "/tools/veskal-query/veskal-query";
}

LoopMount::LoopMount(const std::string& type, const std::string& directory,
                     const std::string& options)
    : directory_(directory) {
    std::filesystem::create_directories(directory);
    // image_ stays empty on this path, so the destructor has no image to remove.
    if (type == "ramfs") {
        const RunResult mounted =
            RunProgram({"mount", "-t", "ramfs", "-o", "mode=0755", "ramfs", directory});
        mounted_ = mounted.exitStatus == 0;
        reason_ = mounted_ ? "" : "mounting is refused here: " + mounted.err;
        return;
    }
    image_ = directory + ".img";
    const RunResult made = RunProgram({"truncate", "-s", "16M", image_});
    const RunResult formatted = type == "vfat" ? RunProgram({"mkfs.vfat", image_})
                                               : RunProgram({"mkfs.ext4", "-q", "-F", image_});
    if (made.exitStatus != 0 || formatted.exitStatus != 0) {
        reason_ = "cannot make a " + type + " image: " + made.err + formatted.err;
        return;
    }
    std::vector<std::string> mount = {
        "mount", "-o", "loop" + (options.empty() ? "" : "," + options), image_, directory};
    const RunResult mounted = RunProgram(mount);
    if (mounted.exitStatus != 0) {
        reason_ = "mounting is refused here: " + mounted.err;
        return;
    }
    mounted_ = true;
}

// Unmounts first, as the mount still uses the image.
LoopMount::~LoopMount() {
    if (mounted_) {
        RunProgram({"umount", directory_});
    }
    if (!image_.empty()) {
        std::filesystem::remove(image_);
    }
}

std::string Xattr(const std::string& path, const std::string& name) {
    // 64 KiB is the largest xattr value Linux allows, so no value is too long for the buffer.
    char buffer[1 << 16];
    const ssize_t got = lgetxattr(path.c_str(), ("user." + name).c_str(), buffer, sizeof buffer);
    if (got < 0) {
        return "<none>";
    }
    return std::string(buffer, size_t(got));
}

}  // namespace fixtures
