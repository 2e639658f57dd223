// Desktop entries (the freedesktop .desktop files): reading the [Desktop Entry] group of one,
// and finding one by its desktop file id in the applications directories of $XDG_DATA_HOME
// and $XDG_DATA_DIRS.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace launch {

struct DesktopEntry {
    std::string path;
    std::string type;
    std::string name;
    std::string icon;
    std::string exec;  // with the string escapes (\s, \\, ...) already undone
    std::string tryExec;
    std::vector<std::string> mimeTypes;
    bool hidden = false;
};

// Reads the entry: B_OK; B_LAUNCH_FAILED_NO_DESKTOP_ENTRY when the file cannot be read,
// has no [Desktop Entry] group, is not of Type=Application or has no Exec.
status_t ReadDesktopEntry(const std::string& path, DesktopEntry* entry);

// Whether the entry can be used: not hidden, and its TryExec (if any) names a program that
// exists and may be run.
bool IsUsable(const DesktopEntry& entry);

// The path of the desktop file with that id ("org.example.Player.desktop", a file
// "org/example/Player.desktop" below an applications directory also having that id), the
// first found in the data directories' order; "" when there is none.
std::string FindDesktopFile(const std::string& id);

// Every desktop file of the applications directories as (id, path), each id once (the most
// important directory wins), in directory order and by id within a directory.
std::vector<std::pair<std::string, std::string>> ListDesktopFiles();

// Undoes the escapes of a desktop entry string value: \s \n \t \r \\.
std::string UnescapeValue(const std::string& value);

// Whether a program name (bare, looked up on PATH, or a path) names an executable file.
bool ProgramExists(const std::string& program);

}  // namespace launch
