// The playlist writer: every found file's path, one a line, into a new playlist file on the
// Desktop, named after the chosen player and typed with that player's playlist type.
#pragma once

#include <cstddef>
#include <string>

#include "delivery/RefList.h"
#include "platform/app/Message.h"
#include "platform/storage/files/Directory.h"
#include "platform/support/Errors.h"

namespace delivery {

// The Desktop, as the program names it; the storage layer translates it to the user's.
inline constexpr const char* kDesktopPath = "/boot/home/Desktop";

// The base name and type of a command's playlist: the player table's row for the command's
// "playerAppSig", or "error" and the empty type for any other signature or none.
struct PlaylistKind {
    std::string baseName;
    std::string type;
};
PlaylistKind PlaylistKindFor(const BMessage& command);

// The first name among base, "base 2", "base 3", ... that no entry of the directory holds,
// whether file, folder or symbolic link.
std::string FreePlaylistName(const BDirectory& directory, const std::string& baseName);

// With `refList` empty: one beep, no file. Otherwise opens a new file beside the first free
// name; when that fails, one beep and `refList` is left as it was (the application empties
// it after every command). Then takes every entry from the front of `refList` and writes its
// absolute path followed by a line feed; an entry that no longer names an entry is skipped
// silently (the entries of a search were found by it just before, and are not looked up
// again). A failed write prints "file.Write(path) " or "file.Write('\\n') " with the
// status the write returned; a path that went in part of the way prints "file.Write(path) "
// with how much went in and why it stopped (diag::ShortWrite); the writer goes on. A path
// holding a line feed or a carriage return would read as two entries, so it is not written:
// "file.Write(path) " with B_BAD_VALUE. Then the type attribute "BEOS:TYPE" is written, the
// type and its NUL. Last, a complete file takes the chosen name, never replacing an entry (a
// name taken meanwhile moves it on to the next free one); after a short or failed write the
// new file is removed instead, with one beep: no half playlist is ever left on the Desktop.
//
// Returns what came of it, for the status line.
struct ListResult {
    enum class Kind { NothingFound, NotCreated, Written };
    Kind kind = Kind::NothingFound;
    std::size_t files = 0;   // Written: the entries taken from `refList`
    std::string name;        // Written: the playlist's file name
    status_t status = B_OK;  // NotCreated: why
};
ListResult List(const BMessage& command, RefList& refList);

}  // namespace delivery
