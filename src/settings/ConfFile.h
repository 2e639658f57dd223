// The program's own configuration file, $XDG_CONFIG_HOME/mp3veskal/mp3veskal.conf, that a
// person writes by hand: lines "key = value", blanks around key and value ignored, lines
// starting with "#" and lines without "=" passed over. Every program of the suite reads it
// the same way; it is read when a setting is wanted, so an edit counts from the next use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The file's path, or "" when there is no settings directory.
std::string ConfPath();

// The first non-empty value of the key, or nothing when the file, the key or a value is
// missing.
std::optional<std::string> ConfValue(std::string_view key);

}  // namespace settings
