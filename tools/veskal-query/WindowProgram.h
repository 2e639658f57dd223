// Finding and starting veskal-query-window, the part of veskal-query that shows a window.
#pragma once

#include <cstdio>
#include <string>

namespace veskal_query {

inline constexpr const char* kWindowProgram = "veskal-query-window";

// Where veskal-query-window is for the program at `self` (an absolute path): beside it (the
// build tree, or both installed in one folder), else in ../libexec/mp3veskal/ from its
// folder (an installed veskal-query in bin/). "" when neither holds a runnable program.
std::string WindowProgramFor(const std::string& self);

// Replaces this process with veskal-query-window, given the same arguments (argv[0]
// included, so the window's program name stays "veskal-query"). Returns only when it cannot
// be started: the exit status 1, with the reason on err.
int StartWindowProgram(char** argv, std::FILE* err);

}  // namespace veskal_query
