// Starting a program detached from this process: posix_spawn with an argument vector (never
// a shell), in a session of its own, its standard input, output and error on /dev/null, no
// descriptor of ours beyond those, default signal handling; reaped when it ends so that it
// leaves no zombie behind.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace launch {

// B_OK with the child's pid; B_LAUNCH_FAILED_EXECUTABLE when the program cannot be found
// (PATH is searched for a bare name) or started; B_BAD_VALUE for an empty vector or an
// argument holding NUL.
status_t SpawnDetached(const std::vector<std::string>& argv, pid_t* pid);

// Whether an argument vector, with our environment, fits the system's limit for one exec.
bool FitsArgumentLimit(const std::vector<std::string>& argv);

// What one exec leaves for arguments beside our environment, counted as FitsArgumentLimit
// counts them (each string with its NUL and a pointer); 0 when the environment fills it.
size_t ArgumentBudget();

}  // namespace launch
