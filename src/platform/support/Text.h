// Text helpers for the formats the program reads and writes itself (configuration files,
// MIME types, signatures, predicates, tags): ASCII only, the same whatever the locale, and
// bytes above 0x7F untouched, so UTF-8 passes through whole.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The blanks of the C locale's isspace.
inline constexpr std::string_view kBlanks = " \t\n\r\f\v";
// The blanks around a line's key and value in a configuration file, its line end cut already.
inline constexpr std::string_view kLineBlanks = " \t\r";

// One of kBlanks: the space, or \t \n \v \f \r, which stand in a row.
constexpr bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without those blanks at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks = kBlanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

constexpr char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

inline std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = ToLower(c);
    }
    return lowered;
}

}  // namespace text
