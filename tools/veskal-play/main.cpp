// veskal-play: plays a Desktop playlist of mp3veskal in the player it belongs to; the opener
// that a double-click on such a playlist starts.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delivery/PlayerTable.h"
#include "platform/app/ProgramName.h"
#include "platform/app/StandardOutput.h"
#include "veskal-play/PlayCommand.h"
#include "veskal-play/ProblemAlert.h"

// Options are handled as they are met, so --help or --version ends the run before any playlist is
// read, even when playlists precede it. The playlists are gathered first and played only once the
// whole command line has proved right.
int main(int argc, char** argv) {
    SetProgramName("veskal-play");
    CheckStandardOutputAtExit();
    std::vector<std::string> playlists;
    // Turned off by "--", after which every argument is a playlist: "-- --help" plays a file named
    // "--help".
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
            std::fputs(veskal_play::kHelp, stdout);
            return 0;
        }
        if (options && std::strcmp(argument, "--version") == 0) {
            std::printf("veskal-play %s\n", VESKAL_VERSION);
            return 0;
        }
        if (options && std::strcmp(argument, "--") == 0) {
            options = false;
            continue;
        }
        // A lone "-" is not taken for an option but for a playlist's name.
        if (options && argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(stderr, "veskal-play: unknown option '%s'\n%s", argument,
                         veskal_play::kHelp);
            return 2;
        }
        playlists.emplace_back(argument);
    }
    if (playlists.empty()) {
        std::fprintf(stderr, "veskal-play: give one playlist or more\n%s", veskal_play::kHelp);
        return 2;
    }
    // Must come before the launches in PlayPlaylists, which find the players by their signatures.
    delivery::RegisterPlayerDefaults();
    std::vector<veskal_play::Problem> problems;
    // Settled here; whether the alert can be shown does not change it.
    const int status = veskal_play::PlayPlaylists(playlists, stderr, &problems);
    // Started by a double-click, standard error goes nowhere a user looks.
    if (!problems.empty() && isatty(STDERR_FILENO) == 0) {
        veskal_play::ShowProblemAlert(problems, argc, argv);
    }
    return status;
}
