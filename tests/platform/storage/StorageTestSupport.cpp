/*
 * Builds the surroundings the storage tests run in, along with small helpers for files, processes
 * and attribute values. An IsolatedHome creates its directories and then points the environment at
 * them. A Mount records in mounted_ whether its file system came up, and both its destructor and
 * the tests' skip checks go by that. AsNobody passes a result back from its child through the exit
 * status alone, so a function run there reports by number.
 */
#include "StorageTestSupport.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"

#include "platform/storage/volumes/VolumeRoster.h"

namespace storage_test {

IsolatedHome::IsolatedHome(const std::vector<std::string>& volumes) {
    mkdir(Data().c_str(), 0700);
    mkdir(Config().c_str(), 0700);
    mkdir(Desktop().c_str(), 0700);
    environment_.Set("HOME", home_.Path());
    environment_.Set("XDG_CONFIG_HOME", Config());
    environment_.Set("XDG_DATA_HOME", Data());
    environment_.Set("XDG_DESKTOP_DIR", Desktop());
    SetVolumes(volumes);
}

// Members are destroyed in reverse order, so environment_ goes while the directories of home_
// still exist.
IsolatedHome::~IsolatedHome() = default;

void IsolatedHome::SetVolumes(const std::vector<std::string>& volumes) {
    std::string list;
    for (const std::string& volume : volumes) {
        list += (list.empty() ? "" : ":") + volume;
    }
    environment_.Set("VESKAL_VOLUMES", list);
}

Mount::Mount(const std::string& type, const std::string& options, int imageKiB) {
    point_ = dir_ / "mnt";
    mkdir(point_.c_str(), 0755);
    if (type == "ext4") {
        image_ = dir_ / "image";
        const int fd = open(image_.c_str(), O_CREAT | O_WRONLY, 0600);
        // ftruncate sets the size without writing any blocks. The cast widens before the
        // multiplication, so 1024 KiB gives 1048576 bytes and large sizes do not overflow int.
        if (fd < 0 || ftruncate(fd, off_t(imageKiB) * 1024) != 0) {
            return;
        }
        close(fd);
        if (RunProgram({"mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^has_journal", image_}) !=
            0) {
            return;
        }
        // The mount program sets up the loop device, which mount(2) does not do; options of "ro"
        // give "loop,ro".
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
    const test_support::RunResult result = test_support::RunProgram(argv);
    if (output != nullptr) {
        *output = result.out;
    }
    return result.exitStatus;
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
        // The group is changed first, since after setuid the process may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(125);
        }
        // _exit skips the exit handlers and unflushed stdio buffers inherited from the parent,
        // which would otherwise run or be written twice.
        _exit(function(argument));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<BVolume> RosterVolumes() {
    BVolumeRoster roster;
    std::vector<BVolume> volumes;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        volumes.push_back(volume);
    }
    return volumes;
}

StoredAttribute Text(const std::string& name, const std::string& text) {
    // A literal "\0" would append nothing, so a one-character string carries the NUL: "ab" becomes
    // three bytes.
    return {name, B_STRING_TYPE, text + std::string(1, '\0')};
}

StoredAttribute Int32(const std::string& name, int32 value) {
    return Number(name, B_INT32_TYPE, value);
}

}  // namespace storage_test
