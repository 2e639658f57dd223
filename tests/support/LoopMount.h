// A file system mounted for one test, unmounted (and its image removed) when the object goes.
// Mounting needs privileges a test may not have: a test checks Mounted() and skips with
// Reason() without them.
#pragma once

#include <string>

#include "support/TempDir.h"

namespace test_support {

class LoopMount {
public:
    static constexpr int kImageKiB = 16384;

    // type: "ext4" or "vfat", an image of imageKiB KiB made with mkfs and loop-mounted (ext4
    // without a journal, which would take most of a small image), or a file system without a
    // device ("tmpfs", "ramfs"); options as for mount -o. Mounted on `directory` (made when
    // missing), or on a new temporary directory when it is empty.
    explicit LoopMount(const std::string& type, const std::string& options = "",
                       int imageKiB = kImageKiB, const std::string& directory = "");
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }
    const std::string& Path() const { return point_; }
    std::string operator/(const std::string& leaf) const { return point_ + "/" + leaf; }
    // Remounts read-only.
    bool MakeReadOnly();
    // Unmounts now, as a user pulling a disk does, leaving the empty directory.
    void Unmount();

private:
    void MountImage(const std::string& type, const std::string& options, int imageKiB);

    TempDir dir_{"veskal-mount"};
    std::string point_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace test_support
