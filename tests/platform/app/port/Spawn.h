// Runs a program as a child process with an argument vector and the test's environment
// plus some variables, and collects its exit status, standard output and standard error.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

struct Child {
    pid_t pid = -1;
    int out = -1;  // read ends of its standard output and standard error
    int err = -1;
};

struct Finished {
    int status = -1;  // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Starts `argv` (argv[0] a path) with `env` ("NAME=value") added to the environment.
Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Reads the child's output to its end and waits for it.
Finished Wait(Child child);
Finished RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Reads one line of the child's standard output (without its newline), waiting at most
// `millis`; false at the end or on timeout.
bool ReadLine(const Child& child, std::string* line, int millis = 10000);
