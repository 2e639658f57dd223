#include "ToolHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace fixtures {
namespace {

const char* const kVariables[] = {"HOME",          "XDG_CONFIG_HOME",
                                  "XDG_DATA_HOME", "XDG_DESKTOP_DIR",
                                  "XDG_MUSIC_DIR", "VESKAL_VOLUMES"};

std::string Real(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

}  // namespace

IsolatedUser::IsolatedUser(const std::vector<std::string>& volumes) : root_(Real(dir_.Path())) {
    for (const char* name : kVariables) {
        const char* value = getenv(name);
        saved_.emplace_back(name, value != nullptr ? value : std::string("\x01unset"));
    }
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/Desktop"}) {
        std::filesystem::create_directories(root_ + "/" + sub);
    }
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (root_ + "/home/Desktop").c_str(), 1);
    unsetenv("XDG_MUSIC_DIR");
    std::vector<std::string> paths;
    for (const std::string& volume : volumes) {
        std::filesystem::create_directories(root_ + "/" + volume);
        paths.push_back(root_ + "/" + volume);
    }
    names_ = volumes;
    SetVolumes(paths);
}

IsolatedUser::~IsolatedUser() {
    for (const auto& [name, value] : saved_) {
        if (value == "\x01unset") {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

std::string IsolatedUser::Volume(const std::string& name) const {
    return root_ + "/" + name;
}

void IsolatedUser::SetVolumes(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
        list += (list.empty() ? "" : ":") + path;
    }
    setenv("VESKAL_VOLUMES", list.c_str(), 1);
}

void IsolatedUser::OpenToEveryone() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            chmod(entry.path().c_str(), 0777);
        }
    }
    chmod(root_.c_str(), 0777);
    chmod(dir_.Path().c_str(), 0777);
}

RunResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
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
        if (poll(fds, 2, int(left)) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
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
    waitpid(pid, &status, 0);
    result.exitStatus = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Background::Background(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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

void Background::Drain(int milliseconds) {
    pollfd fd = {fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&fd, 1, milliseconds) <= 0) {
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

bool Background::WaitFor(const std::string& text, int timeoutSeconds) {
    return WaitUntil([&] { return output_.find(text) != std::string::npos; }, timeoutSeconds);
}

RunResult Background::Stop() {
    RunResult result;
    if (pid_ <= 0) {
        result.out = output_;
        return result;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
            break;
        }
        Drain(20);
    }
    while (fd_ >= 0) {
        Drain(100);
    }
    pid_ = -1;
    result.exitStatus = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = output_;
    return result;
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

LoopMount::~LoopMount() {
    if (mounted_) {
        RunProgram({"umount", directory_});
    }
    if (!image_.empty()) {
        std::filesystem::remove(image_);
    }
}

std::string Xattr(const std::string& path, const std::string& name) {
    char buffer[1 << 16];
    const ssize_t got = lgetxattr(path.c_str(), ("user." + name).c_str(), buffer, sizeof buffer);
    if (got < 0) {
        return "<none>";
    }
    return std::string(buffer, size_t(got));
}

}  // namespace fixtures
