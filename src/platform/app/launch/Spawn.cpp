#include "platform/app/launch/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/support/Errors.h"

extern char** environ;

namespace launch {

namespace {

// RAII for the spawn attributes and file actions.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool ok = false;

    SpawnSetup() {
        if (posix_spawnattr_init(&attributes) != 0) {
            return;
        }
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attributes);
            return;
        }
        ok = true;
    }
    ~SpawnSetup() {
        if (ok) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void Reap(pid_t pid) {
    // One small thread a child: waitpid for our own child only, never for children that
    // other parts of the program (or a test) wait for themselves.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

status_t SpawnDetached(const std::vector<std::string>& argv, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) {
        return B_BAD_VALUE;
    }
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) {
            return B_BAD_VALUE;
        }
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.ok) {
        return B_NO_MEMORY;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (posix_spawnattr_setflags(&setup.attributes, flags) != 0 ||
        posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&setup.attributes, &all) != 0) {
        return B_LAUNCH_FAILED_EXECUTABLE;
    }
    for (int fd = 0; fd <= 2; fd++) {
        const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
        if (posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", mode, 0) != 0) {
            return B_NO_MEMORY;
        }
    }
    if (posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) != 0) {
        return B_NO_MEMORY;
    }
    pid_t child;
    const int error = posix_spawnp(&child, pointers[0], &setup.actions, &setup.attributes,
                                   pointers.data(), environ);
    if (error != 0) {
        return B_LAUNCH_FAILED_EXECUTABLE;
    }
    Reap(child);
    if (pid != nullptr) {
        *pid = child;
    }
    return B_OK;
}

namespace {

// The kernel counts every string with its NUL and a pointer to it, for the arguments and
// the environment alike; one string may not pass 32 pages.
constexpr size_t kMaxOne = 32 * 4096;

}  // namespace

size_t ArgumentBudget() {
    long limit = sysconf(_SC_ARG_MAX);
    if (limit <= 0) {
        limit = 128 * 1024;
    }
    // Leave room for what the loader adds (the program's path, the auxiliary vector).
    const size_t budget =
        static_cast<size_t>(limit) - std::min<size_t>(static_cast<size_t>(limit) / 8, 64 * 1024);
    size_t total = 0;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; variable++) {
        total += std::strlen(*variable) + 1 + sizeof(char*);
    }
    return total < budget ? budget - total : 0;
}

bool FitsArgumentLimit(const std::vector<std::string>& argv) {
    const size_t budget = ArgumentBudget();
    size_t total = 0;
    for (const std::string& argument : argv) {
        if (argument.size() + 1 > kMaxOne) {
            return false;
        }
        total += argument.size() + 1 + sizeof(char*);
    }
    return total <= budget;
}

}  // namespace launch
