/*
 * Works through the playlists one after another: each is read, the lines that name no file are
 * reported, and what is left goes to its player in a single launch. Trouble with one playlist does
 * not stop the next. Each problem is written to err at once and also kept in a record for the
 * caller, and the exit status is 1 as soon as one record has a line.
 */
#include "veskal-play/PlayCommand.h"

#include "platform/app/Roster.h"
#include "platform/support/Errors.h"
#include "veskal-play/PlaylistFile.h"

namespace veskal_play {
namespace {

void Say(const std::string& playlist, const std::string& what, std::FILE* err, Problem* problem) {
    std::fprintf(err, "veskal-play: %s: %s\n", playlist.c_str(), what.c_str());
    problem->lines.push_back(what);
}

}  // namespace

int PlayPlaylists(const std::vector<std::string>& paths, std::FILE* err,
                  std::vector<Problem>* problems) {
    int exitStatus = 0;
    for (const std::string& path : paths) {
        Problem problem{path, {}};
        Playlist playlist;
        std::string reason;
        if (ReadPlaylist(path, &playlist, &reason) != B_OK) {
            Say(path, reason, err, &problem);
        } else {
            for (const std::string& line : playlist.skipped) {
                Say(path, line + " (skipped)", err, &problem);
            }
            const delivery::PlayerRow& player = PlayerOf(path);
            // A playlist whose lines were all skipped gets this line after theirs; an empty one
            // gets it alone, and so still counts as a problem.
            if (playlist.files.empty()) {
                Say(path, "no file to play", err, &problem);
            } else if (const status_t status = be_roster->LaunchRefs(
                           player.signature, playlist.files.size(),
                           [&playlist](size_t i) -> const entry_ref& { return playlist.files[i]; });
                       status != B_OK) {
                Say(path,
                    "cannot hand its files to " + std::string(player.label) +
                        "'s player: " + be_roster->FailureText(player.signature, status),
                    err, &problem);
            }
        }
        if (!problem.lines.empty()) {
            exitStatus = 1;
            problems->push_back(std::move(problem));
        }
    }
    return exitStatus;
}

}  // namespace veskal_play
