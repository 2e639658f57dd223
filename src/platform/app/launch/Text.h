// Text helpers of the launcher's readers of configuration files (desktop entries,
// mimeapps.list, roster.conf, the MIME globs).
#pragma once

#include <string>

namespace launch {

// The text without blanks, tabs and carriage returns at either end.
inline std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// ASCII letters in lower case; MIME types and signatures compare so, whatever the locale.
inline std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace launch
