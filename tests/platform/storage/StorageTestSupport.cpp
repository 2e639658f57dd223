/*
 * Small helpers for the storage tests, each complete in one call and sharing no state. File access
 * goes through the real file system, and failures come back as plain values such as an empty set,
 * an empty string or -1, so the calling test has to check them. AsNobody is the one that forks,
 * running its function under another user id.
 */
#include "StorageTestSupport.h"

#include <dirent.h>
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

std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> names;
    // A directory that cannot be opened gives the same empty set as one with no entries.
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* item = readdir(listing)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(listing);
    }
    return names;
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

// The child ends with _exit, so it neither flushes the parent's copied stdio buffers nor runs its
// exit handlers. A child ended by a signal gives -1.
int AsNobody(int (*function)(const std::string&), const std::string& argument) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused. Status 125
        // means the switch itself failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(125);
        }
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
    // The NUL is counted in the string's size: "abc" is stored as 4 bytes.
    return {name, B_STRING_TYPE, text + std::string(1, '\0')};
}

StoredAttribute Int32(const std::string& name, int32 value) {
    return Number(name, B_INT32_TYPE, value);
}

}  // namespace storage_test
