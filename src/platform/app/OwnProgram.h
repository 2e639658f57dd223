// The running program's own executable file, as the kernel names it (links resolved), and
// the folder that holds it: where a program finds what was installed with it.
#pragma once

#include <string>

// "" when the kernel does not say (no /proc).
std::string OwnProgramPath();
std::string OwnProgramDirectory();
// Whether the program's executable lies below the folder (its links resolved too).
bool OwnProgramIsBelow(const std::string& folder);
