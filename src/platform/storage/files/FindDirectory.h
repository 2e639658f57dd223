// find_directory, and the translation of the program's fixed paths to the user's; both
// answer from the base directories (BaseDirectories.h).
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

class BPath;
class BVolume;

enum directory_which {
    B_DESKTOP_DIRECTORY = 0,
    B_COMMON_SETTINGS_DIRECTORY = 2010,
    B_USER_DIRECTORY = 3000,
    B_USER_SETTINGS_DIRECTORY = 3006,
};

// B_COMMON_SETTINGS_DIRECTORY and B_USER_SETTINGS_DIRECTORY: basedir::ConfigHome();
// B_DESKTOP_DIRECTORY: basedir::Desktop(); B_USER_DIRECTORY: basedir::Home().
// With createIt false a missing directory is an error (B_ENTRY_NOT_FOUND).
status_t find_directory(directory_which which, BPath* path, bool createIt = false,
                        BVolume* volume = nullptr);

// The Linux path for one of the program's fixed paths: "/boot/home/Desktop..." is the
// desktop directory, "/boot/home/config/settings..." the config home, "/boot/home..." the
// home; any other path comes back unchanged.
std::string TranslatePath(const std::string& path);
