// The command line of veskal-query.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace veskal_query {

struct Options {
    enum class Mode { Window, Print, Help, Version };
    Mode mode = Mode::Window;
    std::string file;       // the query file, or "" with a predicate
    std::string predicate;  // --predicate
    bool hasPredicate = false;
    bool nulTerminated = false;  // --null
    bool exact = false;          // --exact: bytes for bytes, whatever the setting
    bool follow = false;         // --follow: the changes as they happen
};

// Parses the arguments after the program's name; false with a message for a mistake.
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);

extern const char* const kHelp;

// --print: the matching paths on out, one a line (or NUL-terminated), and the reasons of
// failures on err. The exit status: 0, or 1 when the query could not be read or run.
int RunPrint(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace veskal_query
