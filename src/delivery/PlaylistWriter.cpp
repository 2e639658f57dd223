#include "delivery/PlaylistWriter.h"

#include <string>

#include "delivery/PlayerTable.h"
#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "platform/app/Alert.h"
#include "platform/storage/Entry.h"
#include "platform/storage/File.h"
#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"

namespace delivery {

namespace {

bool HoldsLineBreak(const std::string& path) {
    return path.find_first_of("\n\r") != std::string::npos;
}

// Writes one path and its line feed at the end of the file, reporting what does not go in
// whole.
void WriteLine(BFile& file, const std::string& path) {
    if (HoldsLineBreak(path)) {
        diag::ErrorCheck("file.Write(path) ", B_BAD_VALUE);
        return;
    }
    file.Seek(0, SEEK_FROM_END);
    const ssize_t written = file.Write(path.data(), path.size());
    if (written != static_cast<ssize_t>(path.size())) {
        diag::ErrorCheck("file.Write(path) ", static_cast<status_t>(written));
    }
    const ssize_t newline = file.Write("\n", 1);
    if (newline != 1) {
        diag::ErrorCheck("file.Write('\\n') ", static_cast<status_t>(newline));
    }
}

}  // namespace

PlaylistKind PlaylistKindFor(const BMessage& command) {
    std::string signature;
    if (command.FindString(kPlayerSignatureField, &signature) == B_OK) {
        if (const PlayerRow* row = PlaylistRowFor(signature)) {
            return {row->playlistName, row->playlistType};
        }
    }
    return {"error", ""};
}

std::string FreePlaylistName(const BDirectory& directory, const std::string& baseName) {
    std::string candidate = baseName;
    for (uint64 counter = 2; directory.Contains(candidate.c_str(), B_ANY_NODE); ++counter) {
        candidate = baseName + " " + std::to_string(counter);
    }
    return candidate;
}

void List(const BMessage& command, RefList& refList) {
    if (refList.IsEmpty()) {
        beep();
        return;
    }
    BDirectory desktop(TranslatePath(kDesktopPath).c_str());
    const PlaylistKind kind = PlaylistKindFor(command);
    const std::string name = FreePlaylistName(desktop, kind.baseName);

    BFile file;
    if (desktop.CreateFile(name.c_str(), &file, false) != B_OK) {
        beep();
        return;
    }

    while (!refList.IsEmpty()) {
        BEntry entry;
        if (entry.SetTo(&refList.Front(), false) == B_OK) {
            BPath path(&entry);
            WriteLine(file, path.Path() != nullptr ? path.Path() : "");
        }
        refList.RemoveFront();
    }

    file.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, kind.type.c_str(), kind.type.size() + 1);
}

}  // namespace delivery
