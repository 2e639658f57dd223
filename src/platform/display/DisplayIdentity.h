// The program's identity on the desktop, in a header of its own so that the files that
// include Qt (whose X11 headers declare a Display of their own) can use it.
#pragma once

#include <string>
#include <vector>

// What the desktop knows a program by. `name` is shown in dialogs' titles; `desktopId`, the
// name of its desktop entry without ".desktop", becomes the windows' class (WM_CLASS, which
// the entry's StartupWMClass names) and the Wayland application id, so that a dock or task
// bar shows the entry's icon for its windows; `iconName` is looked up in the icon theme, and
// `iconFiles` (PNGs of several sizes) are the windows' icon where the theme lacks it.
struct DisplayIdentity {
    std::string name;
    std::string desktopId;
    std::string iconName;
    std::vector<std::string> iconFiles;
};
