// Where the files that come with the program are. An installed program finds them from its
// own place (bin/../share/..., libexec/mp3veskal/../../share/...), so an installation made with any
// prefix, or unpacked below another root, finds its own files and never those of the checkout it
// was built from. Run from its build tree, a program uses the checkout's documentation and icons
// and the companion programs built beside it.
#pragma once

#include <string>
#include <vector>

namespace settings {

// Whether the running program is one of the build tree's.
bool RunFromBuildTree();

// The manual's folder: the installed share/doc/mp3veskal, or the checkout's docs/ when run
// from the build tree and nothing is installed beside the program.
std::string DocsDirectory();

// The program's icon as PNG files of several sizes (those that exist), for windows shown
// where the icon theme does not hold it.
std::vector<std::string> IconFiles();

}  // namespace settings
