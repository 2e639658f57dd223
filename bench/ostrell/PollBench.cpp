// bench_poll: what polling the folders past the inotify limit costs on a real tree. Polls
// every folder below DIR but the first WATCHED of a walk (those inotify would take), then
// times a number of passes with nothing changing: the CPU time a pass, the CPU a minute at
// the default interval, and the heap the polled folders take.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrell/FolderPoller.h"

namespace {

// The heap in use: the resident size would hide what reuses the walk's freed list.
long HeapKb() {
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_poll DIR WATCHED [PASSES]\n");
        return 2;
    }
    const std::size_t watched = std::strtoul(argv[2], nullptr, 10);
    const int passes = argc > 3 ? std::atoi(argv[3]) : 20;
    std::vector<std::string> folders{argv[1]};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (entry.is_directory() && !entry.is_symlink()) {
            folders.push_back(entry.path().string());
        }
    }
    // Paths copied into the poller are its own; the walk's list goes before the measure.
    const std::size_t total = folders.size();
    std::vector<std::string> polled(folders.begin() + std::min(watched, total), folders.end());
    folders = {};
    folders.shrink_to_fit();
    const long before = HeapKb();
    ostrell::FolderPoller poller;
    for (const std::string& folder : polled) {
        poller.Add(folder);
    }
    polled = {};
    polled.shrink_to_fit();
    const long after = HeapKb();
    const double cpuBefore = CpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    std::size_t changes = 0;
    for (int i = 0; i < passes; ++i) {
        const ostrell::FolderPoller::Changes found = poller.Pass();
        changes += found.changed.size() + found.gone.size() + found.found.size();
    }
    const double cpu = (CpuSeconds() - cpuBefore) / passes;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / passes;
    const double perMinute = cpu * 60.0 / (double(poller.Interval().count()) / 1000.0);
    std::printf(
        "poll folders=%zu polled=%zu pass_cpu_s=%.4f pass_wall_s=%.4f cpu_s_a_minute=%.3f "
        "heap_kb=%ld changes=%zu\n",
        total, poller.Count(), cpu, wall, perMinute, after - before, changes);
    return 0;
}
