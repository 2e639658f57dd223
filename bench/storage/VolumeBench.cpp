// What the user's volumes cost: the roster of the mount table as every storage call asks
// for it (a poll of mountinfo and a look at the configuration when nothing changed), the
// rule over a desktop's table of 200 mounts when something did, and finding the volume of a
// path.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "platform/storage/volumes/MountTable.h"
#include "platform/storage/volumes/VolumeRule.h"

namespace {

void BM_RosterUnchanged(benchmark::State& state) {
    unsetenv("VESKAL_VOLUMES");
    for (auto _ : state) {
        benchmark::DoNotOptimize(mounts::CurrentVolumes());
    }
}

void BM_VolumeOfPath(benchmark::State& state) {
    unsetenv("VESKAL_VOLUMES");
    VolumeFacts facts;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mounts::VolumeOfPath("/home/user/Music/a/b.mp3", &facts));
    }
}

// A desktop with a snap's three squashfs mounts, a bind mount and a stick, over and over.
void BM_JudgeDesktopTable(benchmark::State& state) {
    std::string table =
        "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
        "2 1 259:3 / /home rw - ext4 /dev/nvme0n1p3 rw\n";
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        table +=
            "1" + n + " 1 7:" + n + " / /snap/app" + n + "/1 ro - squashfs /dev/loop" + n + " ro\n";
        table +=
            "2" + n + " 1 0:" + n + " / /run/user/1000/doc" + n + " rw - fuse.portal portal rw\n";
        table += "3" + n + " 1 0:5" + n + " / /proc/sys/fs" + n + " rw - proc proc rw\n";
        table += "4" + n + " 1 259:3 /u/Music" + n + " /mnt/m" + n + " rw - ext4 /dev/x rw\n";
        table +=
            "5" + n + " 1 8:" + n + " / /media/u/STICK" + n + " rw - vfat /dev/sdb" + n + " rw\n";
    }
    mounts::RuleContext context;
    context.home = "/home/u";
    context.user = "u";
    const std::vector<mounts::MountEntry> entries = mounts::ParseMountInfo(table);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mounts::JudgeMounts(entries, context));
    }
    state.counters["mounts"] = double(entries.size());
}

}  // namespace

BENCHMARK(BM_RosterUnchanged);
BENCHMARK(BM_VolumeOfPath);
BENCHMARK(BM_JudgeDesktopTable);
BENCHMARK_MAIN();
