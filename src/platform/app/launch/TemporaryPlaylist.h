// A file list too long for one command line is handed over as one playlist file instead:
// an M3U file under $XDG_CACHE_HOME/mp3veskal/launch/, one entry a line, written whole
// under a new random name before the player is told of it. The player reads it
// after it has started, so the file stays; playlists of earlier launches older than a day
// are removed when a new one is written.
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace launch {

// Entries are paths or file URIs and must hold no line break (a path with one is given as
// its URI). B_OK with the new file's path, or the status of the failed write.
status_t WriteTemporaryPlaylist(const std::vector<std::string>& entries, std::string* path);

// "file://" and the path with every byte but unreserved ones and '/' percent-encoded.
std::string FileUri(const std::string& path);

}  // namespace launch
