/*
 * Lets running watch processes be seen from another process, through one small text file for each
 * of them in a shared folder. Publishing writes a new file beside the old one and renames it over
 * it. Listing reads the folder, keeps the files whose process still lives and parses their lines,
 * a key and its value on each. The process id is in the file's name, not in its text.
 */
#include "ostrell/WatchState.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/storage/files/BaseDirectories.h"

namespace ostrell {
namespace {

std::string Folder() {
    return basedir::DataHome() + "/mp3veskal";
}

std::string FileOf(pid_t pid) {
    return Folder() + "/watch-" + std::to_string(pid) + ".state";
}

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does, under
// another user. Zero and negative ids are ruled out first, as kill takes them for process groups.
bool Running(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

void PublishWatchState(const WatchState& state) {
    // The first pass, which makes the stores' folder, comes after the watches are set up.
    std::error_code ignored;
    std::filesystem::create_directories(basedir::DataHome(), ignored);
    mkdir(Folder().c_str(), 0700);
    const std::string file = FileOf(getpid());
    // In the same folder, so that the rename replaces the old file in one step and a reader finds
    // the old text or the new, not half of one.
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) {
            return;  // only `ostrell status` misses it
        }
        out << "watched " << state.watched << "\npolled " << state.polled << "\ninterval_ms "
            << state.intervalMs << "\n";
        for (const std::string& root : state.roots) {
            out << "root " << root << "\n";
        }
        if (!out.flush()) {
            unlink(temporary.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
    }
}

void WithdrawWatchState() {
    unlink(FileOf(getpid()).c_str());
}

std::vector<WatchState> RunningWatches() {
    std::vector<WatchState> states;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(Folder().c_str()), &closedir);
    if (!dir) {
        return states;
    }
    while (const dirent* entry = readdir(dir.get())) {
        WatchState state;
        char tail[16] = {};
        int pid = 0;
        // The tail must be exactly "e": "watch-12.state" gives 12 and "e", while
        // "watch-12.state.new", still being written, gives "e.new" and is passed over.
        if (std::sscanf(entry->d_name, "watch-%d.stat%15s", &pid, tail) != 2 ||
            std::string(tail) != "e" || !Running(pid)) {
            continue;
        }
        state.pid = pid;
        std::ifstream in(Folder() + "/" + entry->d_name);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "watched") {
                fields >> state.watched;
            } else if (key == "polled") {
                fields >> state.polled;
            } else if (key == "interval_ms") {
                fields >> state.intervalMs;
            } else if (key == "root" && line.size() > 5) {
                // Cut from the line rather than read as a field, which would end at the first
                // space in the path; 5 is the length of "root ".
                state.roots.push_back(line.substr(5));
            }
        }
        states.push_back(std::move(state));
    }
    return states;
}

}  // namespace ostrell
