/*
 * Starts programs with posix_spawnp and collects what they write through pipes or a file.
 * RunProgram reads two pipes until both end or the deadline passes, then reaps the child, while
 * StartProgram only hands back a pid for WaitForExit to reap. Background keeps one pipe open
 * between calls: WaitFor and Stop pull text into output_ through Drain, and Stop sets pid_ to -1
 * once the child is reaped.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace test_support {

namespace {

// An argument or environment vector in the form exec wants, pointing into the strings.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    // The pointers are valid only while the caller's strings live unchanged; exec finds the end of
    // the vector by the null pointer.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program of argv (searched in PATH) reading nothing, its output and errors on these
// descriptors; posix_spawnp's result.
int Spawn(const std::vector<std::string>& argv, int outFd, int errFd, char* const* environment,
          pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<char*> args = Pointers(argv);
    const int spawned = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// A program that calls exit(3) gives 3; one ended by a signal has no exit code and gives -1.
int ExitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of the child, except for the copies dup2 puts on 1 and
    // 2, which stay open across exec.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<char*> environment;
    if (options.environment) {
        environment = Pointers(*options.environment);
    }
    pid_t pid = -1;
    const int spawned =
        Spawn(argv, out[1], err[1], options.environment ? environment.data() : environ, &pid);
    // The parent must give up its own write ends, or the reads below would never see end of file
    // after the child exits.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Both a timeout (0) and an interrupted wait (-1) go back to the deadline check above.
        if (poll(fds, 2, int(left)) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, because a drained pipe whose writer has gone may report nothing
            // else. A child that writes "ab" and exits gives a read of 2 bytes, then one of 0,
            // which closes this end and takes open from 2 to 1. A descriptor set to -1 is ignored
            // by poll.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, size_t(got));
                }
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    // Reaps the child, killed or not, so that no zombie stays; a signal arriving meanwhile only
    // restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = killed ? -1 : ExitStatusOf(status);
    return result;
}

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& output) {
    if (argv.empty()) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // File actions run in the order they were added, so 1 is already the file here. Sharing one
    // open file keeps output and errors in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args = Pointers(argv);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return ExitStatusOf(status);
}

Background::Background(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    // The same write end serves as output and error, so output_ holds both in the order they
    // arrive.
    const int spawned = Spawn(argv, pipeFds[1], pipeFds[1], environ, &pid_);
    close(pipeFds[1]);
    fd_ = pipeFds[0];
    if (spawned != 0) {
        pid_ = -1;
    }
}

Background::~Background() {
    if (pid_ > 0) {
        Stop();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Makes at most one read per call, so callers loop. End of file or a read error closes the pipe
// and sets fd_ to -1, which later calls and Stop take as the end of the output.
void Background::Drain(std::chrono::milliseconds wait) {
    pollfd fd = {fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&fd, 1, int(wait.count())) <= 0) {
        return;
    }
    char buffer[65536];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
        output_.append(buffer, size_t(got));
    } else {
        close(fd_);
        fd_ = -1;
    }
}

// Searches all the output since the start, so text that came earlier matches at once and text
// split between two reads is still found.
bool Background::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return output_.find(text) != std::string::npos; }, timeout);
}

RunResult Background::Stop() {
    RunResult result;
    // Not started, or already stopped: gives the output collected so far, with exitStatus left at
    // -1.
    if (pid_ <= 0) {
        result.out = output_;
        return result;
    }
    kill(pid_, SIGTERM);
    // One that does not end on SIGTERM is killed after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool killed = false;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            killed = true;
            break;
        }
        // Reading goes on while waiting, since a child blocked on a full pipe could not finish its
        // shutdown.
        Drain(std::chrono::milliseconds(20));
    }
    // The child has been reaped, but its last output may still be in the pipe; read on until end
    // of file.
    while (fd_ >= 0) {
        Drain(std::chrono::milliseconds(100));
    }
    pid_ = -1;
    result.exitStatus = killed ? -1 : ExitStatusOf(status);
    result.out = output_;
    return result;
}

}  // namespace test_support
