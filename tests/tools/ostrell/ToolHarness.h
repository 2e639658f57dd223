// What the tests of the companion programs share: an isolated user and programs run as real
// processes (from tests/support) and where the built programs are.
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

// The value of a user xattr, or "<none>".
std::string Xattr(const std::string& path, const std::string& name);

}  // namespace fixtures
