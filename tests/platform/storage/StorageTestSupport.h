// Fixtures of the storage tests: an isolated home with its data and config directories and
// VESKAL_VOLUMES, real files and attributes in it, mounts made for one test, and programs run
// with an argument vector.
#pragma once

#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/TempDir.h"

#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/support/SupportDefs.h"

namespace storage_test {

using test_support::TempDir;

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DESKTOP_DIR set to directories of a temporary
// home, and VESKAL_VOLUMES to the given directories; the old values come back afterwards.
class IsolatedHome {
public:
    explicit IsolatedHome(const std::vector<std::string>& volumes = {});
    ~IsolatedHome();
    const TempDir& Home() const { return home_; }
    std::string Data() const { return home_ / "data"; }
    std::string Config() const { return home_ / "config"; }
    std::string Desktop() const { return home_ / "Desktop"; }
    void SetVolumes(const std::vector<std::string>& volumes);

private:
    TempDir home_;
    test_support::ScopedEnvironment environment_;
};

// A file system mounted on a new directory for one test, unmounted afterwards. Mounted()
// is false when the kernel refused (the test then skips).
class Mount {
public:
    // "tmpfs" with options such as "size=64k", "ramfs", or "ext4" (an image of that many
    // KiB, made with mkfs and loop-mounted).
    Mount(const std::string& type, const std::string& options, int imageKiB = 0);
    ~Mount();
    bool Mounted() const { return mounted_; }
    const std::string& Path() const { return point_; }
    std::string operator/(const std::string& leaf) const { return point_ + "/" + leaf; }
    // Remounts read-only.
    bool MakeReadOnly();

private:
    TempDir dir_;
    std::string point_;
    std::string image_;
    bool mounted_ = false;
};

// Runs a program with these arguments (no shell, see test_support::RunProgram); its exit
// status and standard output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// The volumes the roster lists, in its order.
std::vector<BVolume> RosterVolumes();

// Values as the store keeps them: a text with its closing NUL, a number as its bytes.
StoredAttribute Text(const std::string& name, const std::string& text);
StoredAttribute Int32(const std::string& name, int32 value);
template <typename T>
StoredAttribute Number(const std::string& name, type_code type, T value) {
    return {name, type, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);

// Runs the function in a child process as an unprivileged user (nobody), where permission
// bits apply; the child's exit status is what the function returns.
int AsNobody(int (*function)(const std::string&), const std::string& argument);

}  // namespace storage_test
