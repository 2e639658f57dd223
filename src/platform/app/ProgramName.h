// The name the running program gives itself at start: the platform writes its lines on
// standard error under it ("veskal-query: ...") and gives it to the window system.
#pragma once

#include <string>

// Set once at start, before other threads need it; any thread may read it later.
void SetProgramName(const std::string& name);
// The name set, or until then the name the process was started under.
std::string ProgramName();
