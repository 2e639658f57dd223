// A playlist that mp3veskal wrote on the Desktop ("SoundPlay playlist", "CL-Amp playlist"):
// one absolute path a line, each ended by a line feed, nothing else. Read back here for the
// player it belongs to.
#pragma once

#include <string>
#include <vector>

#include "delivery/PlayerTable.h"
#include "platform/storage/files/EntryRef.h"
#include "platform/support/SupportDefs.h"

namespace veskal_play {

struct Playlist {
    // The files, in the order of the lines.
    std::vector<entry_ref> files;
    // One line for each line that names no file to play: "line 3: /music/a.mp3: No such
    // file or directory".
    std::vector<std::string> skipped;
};

// Reads the playlist at `path`. B_OK with what it holds; otherwise the status, and the reason
// in words ("cannot read it: Permission denied", "a folder, not a playlist").
status_t ReadPlaylist(const std::string& path, Playlist* playlist, std::string* reason);

// The player the playlist belongs to, by its type (its type attribute, else its name): the row
// whose playlist type it has. A file of neither type goes to the default player, as a list
// of paths all the same.
const delivery::PlayerRow& PlayerOf(const std::string& path);

}  // namespace veskal_play
