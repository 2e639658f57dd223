/*
 * Turns an Exec line into arguments and back. Parse walks the text once, character by character,
 * and builds each argument as a sequence of pieces, either literal text or a single field code, so
 * that substitution can wait until the files are known. It fills a local line and hands it over
 * only on success, so a failed Parse leaves the caller's object untouched. Expand relies on what
 * Parse has enforced: list codes stand alone, there is at most one file code, and the first
 * argument is plain text. Quote writes the form that the quoted branch of Parse reads.
 */
#include "platform/app/launch/ExecLine.h"

#include <cstring>

#include "platform/support/Errors.h"

namespace launch {

namespace {

// Whether `c` is one of `set`; never true for NUL, which strchr would find in any set.
bool In(const char* set, char c) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Parse allows one code of this group in the whole line, and the one it finds becomes fileCode_.
bool IsFileCode(char code) {
    return code == 'f' || code == 'F' || code == 'u' || code == 'U';
}

// Codes that stand for a whole list of arguments and so must be arguments of their own.
bool IsListCode(char code) {
    return code == 'F' || code == 'U' || code == 'i';
}

bool IsKnownCode(char code) {
    return In("fFuUickdDnNvm", code);
}

// These are accepted but leave no piece behind, so "play %m %f" parses to the two arguments "play"
// and %f.
bool IsDeprecatedCode(char code) {
    return In("dDnNvm", code);
}

// "-x.mp3" becomes "./-x.mp3", while "/music/-x.mp3" and an empty value pass unchanged.
std::string SafeValue(const std::string& value) {
    return !value.empty() && value[0] == '-' ? "./" + value : value;
}

}  // namespace

status_t ExecLine::Parse(const std::string& exec, ExecLine* line) {
    ExecLine parsed;
    Argument current;
    bool inArgument = false;
    bool quoted = false;
    auto appendText = [&current](char c) {
        if (current.empty() || current.back().code != 0) {
            current.push_back({});
        }
        // Text joins the last piece unless that piece is a code, so "a%fb" ends up as three
        // pieces: "a", the code f and "b".
        current.back().text += c;
    };
    // An argument of deprecated codes alone holds no piece and is left out.
    auto finish = [&]() {
        if (inArgument && !current.empty()) {
            parsed.arguments_.push_back(std::move(current));
        }
        // A moved-from vector has no promised content, so it is emptied explicitly before the next
        // argument starts.
        current.clear();
        inArgument = false;
    };
    // The field code after the '%' at i, which it steps past. A list code must stand alone as a
    // whole argument, so never inside quotes.
    auto fieldCode = [&](size_t& i, bool inQuotes) -> status_t {
        if (i + 1 == exec.size()) {
            return B_LAUNCH_FAILED_BAD_EXEC;
        }
        // i is the loop's own index: it is left on the code letter, and the loop's increment then
        // moves past it.
        const char code = exec[++i];
        if (code == '%') {
            appendText('%');
            return B_OK;
        }
        if (!IsKnownCode(code)) {
            return B_LAUNCH_FAILED_BAD_EXEC;
        }
        if (IsListCode(code)) {
            // current.empty() checks the left side and the next character the right side: "%F"
            // between blanks passes, while "x%F" and "%Fx" fail.
            const bool alone =
                !inQuotes && current.empty() && (i + 1 == exec.size() || In(" \t\n", exec[i + 1]));
            if (!alone) {
                return B_LAUNCH_FAILED_BAD_EXEC;
            }
        }
        if (!IsDeprecatedCode(code)) {
            current.push_back({code, {}});
        }
        return B_OK;
    };
    for (size_t i = 0; i < exec.size(); i++) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                // Inside quotes a backslash must be followed by one of these four characters; one
                // at the very end of the line fails as well.
                if (i + 1 == exec.size() || !In("\"`$\\", exec[i + 1])) {
                    return B_LAUNCH_FAILED_BAD_EXEC;
                }
                appendText(exec[++i]);
            } else if (c == '%') {
                const status_t status = fieldCode(i, true);
                if (status != B_OK) {
                    return status;
                }
            } else {
                appendText(c);
            }
            // Blanks inside quotes never reach the separator test below, so they stay part of the
            // argument.
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        // A quote in the middle of a word does not start a new argument: a"b c"d is the single
        // argument "ab cd".
        inArgument = true;
        if (c == '"') {
            quoted = true;
            if (current.empty()) {
                current.push_back({});  // so that "" stays an (empty) argument
            }
        } else if (c == '%') {
            const status_t status = fieldCode(i, false);
            if (status != B_OK) {
                return status;
            }
        } else {
            appendText(c);
        }
    }
    // The line ended before the closing quote.
    if (quoted) {
        return B_LAUNCH_FAILED_BAD_EXEC;
    }
    // The last argument has no blank after it to end it.
    finish();
    int fileCodes = 0;
    for (const Argument& argument : parsed.arguments_) {
        for (const Piece& piece : argument) {
            if (IsFileCode(piece.code)) {
                fileCodes++;
                parsed.fileCode_ = piece.code;
            }
        }
    }
    // An empty argument list is rejected here, which also keeps the front() below valid. It arises
    // from a blank line and from one holding only deprecated codes.
    if (fileCodes > 1 || parsed.arguments_.empty()) {
        return B_LAUNCH_FAILED_BAD_EXEC;
    }
    // The program itself must be plain text.
    for (const Piece& piece : parsed.arguments_.front()) {
        if (piece.code != 0) {
            return B_LAUNCH_FAILED_BAD_EXEC;
        }
    }
    *line = std::move(parsed);
    return B_OK;
}

// Literal text and codes of one argument are joined into one string, so a value with blanks is
// never split. With the values "a" and "b", "play --file=%f -q" gives "play", "--file=a", "b",
// "-q"; with no values it gives "play", "-q".
std::vector<std::string> ExecLine::Expand(const std::vector<std::string>& values,
                                          const ExecContext& context) const {
    std::vector<std::string> argv;
    for (const Argument& argument : arguments_) {
        // Parse lets a list code in only as an argument's sole piece, so testing the first piece
        // is enough. With no values, or no icon for %i, the argument vanishes instead of becoming
        // an empty string.
        if (argument.size() == 1 && IsListCode(argument[0].code)) {
            if (argument[0].code == 'i') {
                if (!context.icon.empty()) {
                    argv.push_back("--icon");
                    argv.push_back(context.icon);
                }
            } else {
                for (const std::string& value : values) {
                    argv.push_back(SafeValue(value));
                }
            }
            continue;
        }
        std::string text;
        bool drop = false;
        bool single = false;
        for (const Piece& piece : argument) {
            switch (piece.code) {
                case 0:
                    text += piece.text;
                    break;
                case 'f':
                case 'u':
                    if (values.empty()) {
                        drop = true;  // no file: the argument that would hold it goes
                    } else {
                        // The "./" is needed only where the value begins the argument: "-x" after
                        // "--file=" cannot be taken for an option and goes in as it is.
                        text += text.empty() ? SafeValue(values.front()) : values.front();
                        single = true;
                    }
                    break;
                case 'c':
                    text += context.name;
                    break;
                case 'k':
                    text += context.desktopFile;
                    break;
                default:
                    break;
            }
        }
        if (!drop) {
            argv.push_back(std::move(text));
        }
        // The values after the first follow at once, before the line's remaining arguments.
        if (single) {
            for (size_t i = 1; i < values.size(); i++) {
                argv.push_back(SafeValue(values[i]));
            }
        }
    }
    if (fileCode_ == 0) {
        for (const std::string& value : values) {
            argv.push_back(SafeValue(value));
        }
    }
    return argv;
}

// The percent sign is doubled because Parse reads field codes inside quotes too. For example, 5%"x
// becomes "5%%\"x", and an empty argument becomes "", which Parse keeps as an empty argument.
std::string ExecLine::Quote(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (In("\"`$\\", c)) {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace launch
