// The Exec line of a desktop entry: parsed by the Desktop Entry quoting rules into arguments
// and field codes, and expanded into an argument vector. Nothing here goes through a shell;
// a value substituted for a field code is always one whole argument (or one part of one).
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace launch {

// What the entry itself contributes to %c, %i and %k.
struct ExecContext {
    std::string name;         // %c
    std::string icon;         // %i: "--icon" and the icon, when set
    std::string desktopFile;  // %k
};

class ExecLine {
public:
    // Parses an Exec value whose string escapes are already undone. B_OK, or
    // B_LAUNCH_FAILED_BAD_EXEC for an empty line, an unterminated quote, a backslash before a
    // character that may not be escaped inside quotes, an unknown field code, %F, %U or %i
    // not standing alone as an argument or inside quotes, or more than one of %f %F %u %U.
    static status_t Parse(const std::string& exec, ExecLine* line);

    // The file field code of the line: 'f', 'F', 'u', 'U', or 0 when it has none.
    char FileCode() const { return fileCode_; }

    // The argument vector, with `values` in the place of the file field code: for %F and %U
    // each value an argument, for %f and %u the first value and any others as arguments
    // right after it (the launcher passes files one at a time to these).
    // A line without a file code takes the values as further arguments at the end. A value
    // that starts with '-' is passed as "./" and the value, the same relative file name
    // rather than an option.
    std::vector<std::string> Expand(const std::vector<std::string>& values,
                                    const ExecContext& context) const;

    // Writes one argument quoted so that Parse reads it back unchanged (and any '%' as a
    // literal one): for building Exec lines of our own.
    static std::string Quote(const std::string& argument);

private:
    struct Piece {
        char code = 0;  // 0 for literal text
        std::string text;
    };
    using Argument = std::vector<Piece>;

    std::vector<Argument> arguments_;
    char fileCode_ = 0;
};

}  // namespace launch
