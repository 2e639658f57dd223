// A file list too long for one command line is handed over as one playlist file instead:
// an M3U file under $XDG_CACHE_HOME/mp3veskal/launch/, one entry a line. The player reads it
// after it has started, so the file stays until the player has read it and closed it again
// (WatchUntilRead); what an earlier run of the program left there is removed when this one
// writes its first playlist, and any playlist older than a day with every write.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace launch {

// Entries are paths or file URIs and must hold no line break (a path with one is given as
// its URI). B_OK with the new file's path, or the status of the failed write.
status_t WriteTemporaryPlaylist(const std::vector<std::string>& entries, std::string* path);

// The same for `count` entries that `appendEntry(i, line)` appends, in order, to `line`
// (false: no entry there); written as they come, without the whole list in memory.
status_t WriteTemporaryPlaylist(size_t count,
                                const std::function<bool(size_t, std::string*)>& appendEntry,
                                std::string* path);

// Removes the playlist once a program has opened it, read from it and closed it, or when
// it is left unread for long (then the next run's first write finds it). Watches on a
// thread of its own; the file is left alone when it cannot be watched.
void WatchUntilRead(const std::string& path);

// "file://" and the path with every byte but unreserved ones and '/' percent-encoded.
std::string FileUri(const std::string& path);
// The same appended to `uri`, and the length FileUri(path) has.
void AppendFileUri(const char* path, size_t length, std::string* uri);
size_t FileUriLength(const char* path, size_t length);

}  // namespace launch
