// What the results window does with the files of its rows, each through the program's own
// parts: Play and Add to Playlist take the player chosen in the search window (its settings
// record; the default player when none is stored) and go the same way as its Play and
// Playlist; a folder is shown by the desktop's file manager.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/storage/files/EntryRef.h"
#include "platform/support/SupportDefs.h"

namespace veskal_query {

// The signature of the player the search window would play with.
std::string ChosenPlayer();

// Launches the chosen player with the files, in order; the launch's status, and in `said`
// what came of it in words (for the window's message line).
status_t PlayFiles(const std::vector<entry_ref>& files, std::string* said);

// Writes the files into a new playlist of the chosen player on the Desktop.
status_t AddToPlaylist(const std::vector<entry_ref>& files, std::string* said);

// Shows the file selected in its folder: the file manager's ShowItems over the session bus
// where there is one, else the folder opened with its default application. `done` gets the
// outcome in words ("" when it went well), perhaps later, from the event loop.
void ShowInFolder(const std::string& path, std::function<void(const std::string&)> done);

}  // namespace veskal_query
