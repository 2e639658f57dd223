// The user's default application for a MIME type, by the freedesktop MIME applications rules:
// the mimeapps.list files in their lookup order ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, then the
// deprecated and distribution ones below the data directories, each first in its
// desktop-specific form for every name in $XDG_CURRENT_DESKTOP), then the most preferred
// associated application.
#pragma once

#include <string>
#include <vector>

#include "platform/app/launch/DesktopEntry.h"

namespace launch {

struct DefaultApplication {
    // Found: the entry, read and usable.
    bool found = false;
    DesktopEntry entry;
    // Not found, although some list named an entry for the type that is missing, unreadable
    // or not usable; `missingId` is the first such entry's id.
    bool namedMissing = false;
    std::string missingId;
};

DefaultApplication DefaultApplicationFor(const std::string& mimeType);

// The mimeapps.list files to consult, in lookup order (whether they exist or not), each with
// whether it is desktop-specific (which may only name defaults).
struct MimeAppsFile {
    std::string path;
    bool desktopSpecific;
};
std::vector<MimeAppsFile> MimeAppsFiles();

}  // namespace launch
