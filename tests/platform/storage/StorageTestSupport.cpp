#include "StorageTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace storage_test {

IsolatedHome::IsolatedHome(const std::vector<std::string>& volumes) {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "VESKAL_VOLUMES"}) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value == nullptr ? std::string("\x01") : value);
    }
    mkdir(Data().c_str(), 0700);
    mkdir(Config().c_str(), 0700);
    mkdir(Desktop().c_str(), 0700);
    setenv("HOME", home_.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
    setenv("XDG_DATA_HOME", Data().c_str(), 1);
    setenv("XDG_DESKTOP_DIR", Desktop().c_str(), 1);
    SetVolumes(volumes);
}

IsolatedHome::~IsolatedHome() {
    for (const auto& [name, value] : saved_) {
        if (value == "\x01") {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

void IsolatedHome::SetVolumes(const std::vector<std::string>& volumes) {
    std::string list;
    for (const std::string& volume : volumes) {
        list += (list.empty() ? "" : ":") + volume;
    }
    setenv("VESKAL_VOLUMES", list.c_str(), 1);
}

Mount::Mount(const std::string& type, const std::string& options, int imageKiB) {
    point_ = dir_ / "mnt";
    mkdir(point_.c_str(), 0755);
    if (type == "ext4") {
        image_ = dir_ / "image";
        const int fd = open(image_.c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0 || ftruncate(fd, off_t(imageKiB) * 1024) != 0) {
            return;
        }
        close(fd);
        if (RunProgram({"mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^has_journal", image_}) !=
            0) {
            return;
        }
        mounted_ = RunProgram({"mount", "-o", "loop" + (options.empty() ? "" : "," + options),
                               image_, point_}) == 0;
        return;
    }
    mounted_ = mount(type.c_str(), point_.c_str(), type.c_str(), 0,
                     options.empty() ? nullptr : options.c_str()) == 0;
}

Mount::~Mount() {
    if (mounted_) {
        umount2(point_.c_str(), MNT_DETACH);
    }
}

bool Mount::MakeReadOnly() {
    return mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_BIND, nullptr) == 0;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(count));
    }
    close(pipeFds[0]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int AsNobody(int (*function)(const std::string&), const std::string& argument) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(125);
        }
        _exit(function(argument));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace storage_test
