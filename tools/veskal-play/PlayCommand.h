// veskal-play's work: each playlist given is read and its files handed, in order and in one
// launch, to the player it belongs to, exactly as the window's Play hands the files it found
// (the same signature table, the same start without a shell, the same temporary playlist for
// a list too long for one command line).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace veskal_play {

inline constexpr const char* kHelp =
    "Usage: veskal-play PLAYLIST...\n"
    "       veskal-play --help | --version\n"
    "Plays the files of a playlist that mp3veskal wrote on the Desktop (\"SoundPlay\n"
    "playlist\", \"CL-Amp playlist\") in the player it belongs to, as Play does: the\n"
    "application roster.conf names for that player, else your default application for\n"
    "audio/mpeg. This is what a double-click on such a playlist starts.\n"
    "\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "A line that names no file is said on standard error (with an alert when there is no\n"
    "terminal to say it on) and skipped; the others are played.\n"
    "Exit status: 0 when every file was handed over, 1 when something was not, 2 for a\n"
    "wrong command line.\n";

// What went wrong, one entry a playlist: the playlist and its lines, for the alert.
struct Problem {
    std::string playlist;
    std::vector<std::string> lines;
};

// Plays every playlist of `paths`; says each problem on `err` as "veskal-play: PLAYLIST:
// WHAT" and adds it to `problems`. Returns the exit status: 0, or 1 after any problem.
int PlayPlaylists(const std::vector<std::string>& paths, std::FILE* err,
                  std::vector<Problem>* problems);

}  // namespace veskal_play
