// bench_play_all: Play of every file of the library the environment names (VESKAL_VOLUMES,
// indexed by ostrell), as the application does it, timed to the player's start; with
// --playlist, the Playlist command instead, timed until the playlist is on the Desktop.
//
// The player is a stand-in from roster.conf ("exec:" touch of a marker file, given the
// launch playlist too), so its start is the time the marker was made. Prints one line of
// figures: the search, the hand-off (Play until it returns, the list released; or the
// playlist written), the whole until the player ran (or the playlist was there), the matches,
// and the resident size idle (after a first small search, the index loaded), at its peak, and
// after the command.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/support/ProcessStatus.h"
#include "delivery/ListRelease.h"
#include "delivery/Playback.h"
#include "delivery/PlayerTable.h"
#include "delivery/PlaylistWriter.h"
#include "delivery/RefList.h"
#include "delivery/SearchCommand.h"
#include "delivery/VolumeSearch.h"
#include "platform/app/Message.h"
#include "platform/storage/files/BaseDirectories.h"
#include "platform/support/Errors.h"

namespace {

constexpr const char* kSignature = "application/x-vnd.veskal-bench-player";

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The Playlist command names a player that has a playlist (SoundPlay's row); Play names
// the stand-in.
BMessage Command(const char* predicate, bool playlist = false) {
    BMessage command(FourCC(playlist ? "list" : "play"));
    command.AddString(delivery::kPredicateField, predicate);
    command.AddString(delivery::kPlayerSignatureField,
                      playlist ? delivery::kPlayers[2].signature : kSignature);
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    const bool playlist = argc > 1 && std::string(argv[1]) == "--playlist";
    if (playlist) {
        --argc;
        ++argv;
    }
    const char* predicate = argc > 1 ? argv[1] : "(name='*.[mM][pP]3')";
    const std::string config = basedir::ConfigHome() + "/mp3veskal";
    const std::string marker = config + "/player-started";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/roster.conf")
        << kSignature << " = exec:/usr/bin/touch " << marker << " %F\n";
    unlink(marker.c_str());

    // Idle: the index loaded by a search that finds nothing.
    {
        delivery::RefList none;
        std::fflush(stdout);
        delivery::GetFiles(Command("(name=='no such file, none at all')"), none);
    }
    const long idle = bench::StatusKiB("VmRSS:");

    delivery::RefList refs;
    timespec startedAt{};
    clock_gettime(CLOCK_REALTIME, &startedAt);
    const auto started = std::chrono::steady_clock::now();
    delivery::GetFiles(Command(predicate), refs);
    const double search = Seconds(started);
    const size_t matches = refs.Count();
    const auto handOff = std::chrono::steady_clock::now();
    struct stat info {};
    if (playlist) {
        const delivery::ListResult listed = delivery::List(Command(predicate, true), refs);
        const double written = Seconds(handOff);
        const double whole = Seconds(started);
        const long peak = bench::StatusKiB("VmHWM:");
        delivery::ReleaseLater(refs.TakeAll());
        delivery::WaitForReleases();
        const long after = bench::StatusKiB("VmRSS:");
        if (listed.kind != delivery::ListResult::Kind::Written || listed.files != matches) {
            std::fprintf(stderr, "bench_play_all: no playlist of the %zu matches was written\n",
                         matches);
            return 1;
        }
        std::printf(
            "play_all matches=%zu search_s=%.3f handoff_s=%.3f to_player_s=%.3f idle_kb=%ld "
            "peak_kb=%ld after_kb=%ld\n",
            matches, search, written, whole, idle, peak, after);
        std::printf("playlist %s\n", (basedir::Desktop() + "/" + listed.name).c_str());
        return 0;
    }
    delivery::Play(Command(predicate), refs);
    const double play = Seconds(handOff);
    if (matches == 0) {
        std::fprintf(stderr, "bench_play_all: nothing matches %s: no player is started\n",
                     predicate);
        return 1;
    }
    while (stat(marker.c_str(), &info) != 0 && Seconds(started) < 600) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The player's start is when it made the marker, by the marker's own time: the Play
    // may still be releasing the list by then.
    const double whole = stat(marker.c_str(), &info) == 0
                             ? double(info.st_mtim.tv_sec - startedAt.tv_sec) +
                                   double(info.st_mtim.tv_nsec - startedAt.tv_nsec) / 1e9
                             : Seconds(started);
    const long peak = bench::StatusKiB("VmHWM:");
    // After the command, as the application ends one: the list let go and freed off the
    // thread, the memory given back.
    delivery::ReleaseLater(refs.TakeAll());
    delivery::WaitForReleases();
    const long after = bench::StatusKiB("VmRSS:");
    std::fprintf(stderr, "\n");
    std::printf(
        "play_all matches=%zu search_s=%.3f handoff_s=%.3f to_player_s=%.3f idle_kb=%ld "
        "peak_kb=%ld after_kb=%ld\n",
        matches, search, play, whole, idle, peak, after);
    return stat(marker.c_str(), &info) == 0 ? 0 : 1;
}
