// What the tests of the companion programs share: an isolated user (HOME, XDG directories
// and VESKAL_VOLUMES in a temporary directory), the programs run as real processes, and
// loop-mounted file systems.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "AudioFixtures.h"

namespace fixtures {

struct RunResult {
    int exitStatus = -1;  // -1 when it had to be killed
    std::string out;
    std::string err;
};

// An isolated user: its environment variables are set in this process (and so in the
// programs it runs) for the lifetime of the object, and put back after.
class IsolatedUser {
public:
    // Volumes named here become directories below the temporary root, in this order.
    explicit IsolatedUser(const std::vector<std::string>& volumes = {"music"});
    ~IsolatedUser();
    IsolatedUser(const IsolatedUser&) = delete;
    IsolatedUser& operator=(const IsolatedUser&) = delete;

    // The real path of a volume's directory.
    std::string Volume(const std::string& name) const;
    const std::string& Root() const { return root_; }
    // Replaces the list of volumes (the directories must exist).
    void SetVolumes(const std::vector<std::string>& paths);
    // Lets every user write the isolated directories (for runs as an unprivileged user).
    void OpenToEveryone();

private:
    TempDir dir_;
    std::string root_;
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::string> names_;
};

// Runs a program with arguments, waiting at most timeoutSeconds; standard input is empty.
RunResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60);

// A program running beside the test, its output collected as it comes.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Waits until the output (standard output and error together) holds the text.
    bool WaitFor(const std::string& text, int timeoutSeconds = 20);
    // Waits until the check holds, reading output meanwhile; checked every 50 ms.
    template <typename Check>
    bool WaitUntil(Check check, int timeoutSeconds = 20);
    // Sends SIGTERM and collects the rest.
    RunResult Stop();
    const std::string& Output() const { return output_; }

private:
    void Drain(int milliseconds);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};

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

template <typename Check>
bool Background::WaitUntil(Check check, int timeoutSeconds) {
    for (int i = 0; i < timeoutSeconds * 20; ++i) {
        if (check()) {
            return true;
        }
        Drain(50);
    }
    return check();
}

}  // namespace fixtures
