// What a running `ostrell watch` tells `ostrell status`: how many folders it watches through
// inotify and how many it polls, kept in a small file of its own in the data home
// (mp3veskal/watch-PID.state) while it runs.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace ostrell {

struct WatchState {
    pid_t pid = 0;
    long long watched = 0;
    long long polled = 0;
    long long intervalMs = 0;  // between two passes over the polled folders
    std::vector<std::string> roots;
};

// Writes this process's state, replacing the last one whole.
void PublishWatchState(const WatchState& state);
// Removes this process's state file.
void WithdrawWatchState();
// The states of the watches running now; the files of processes that ended without
// removing theirs are passed over.
std::vector<WatchState> RunningWatches();

}  // namespace ostrell
