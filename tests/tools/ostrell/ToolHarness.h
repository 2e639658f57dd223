// What the tests of the companion programs share: an isolated user and programs run as real
// processes (from tests/support), where the built programs are, and loop-mounted file
// systems.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "support/ChildProcess.h"
#include "support/IsolatedUser.h"

namespace fixtures {

using test_support::Background;
using test_support::RunProgram;
using test_support::RunResult;

// A user of its own (see test_support::IsolatedUser) with one volume "music" unless told.
class IsolatedUser : public test_support::IsolatedUser {
public:
    explicit IsolatedUser(const std::vector<std::string>& volumes = {"music"})
        : test_support::IsolatedUser(volumes) {}
    // Lets every user write the isolated directories (for runs as an unprivileged user).
    void OpenToEveryone();
};

// Runs a program, killed after timeoutSeconds.
inline RunResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
    test_support::RunOptions options;
    options.timeout = std::chrono::seconds(timeoutSeconds);
    return test_support::RunProgram(argv, options);
}

// The built programs.
std::string OstrellProgram();
std::string VeskalQueryProgram();

// A file system image mounted at a directory for the lifetime of the object; Mounted()
// is false (and Reason() says why) where mounting is refused.
class LoopMount {
public:
    // type: "ext4" or "vfat" (a loop-mounted image), or "ramfs" (no image, and no user
    // extended attributes); options as for mount -o.
    LoopMount(const std::string& type, const std::string& directory,
              const std::string& options = "");
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string image_;
    std::string directory_;
    bool mounted_ = false;
    std::string reason_;
};

// The value of a user xattr, or "<none>".
std::string Xattr(const std::string& path, const std::string& name);

}  // namespace fixtures
