// The clean-up of tag texts into attribute values: what a tag holds is outside input, often
// damaged, so a value is made valid UTF-8 without NULs before it reaches a file or the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/support/SupportDefs.h"

namespace ostrell {

// The text as an attribute value: each invalid UTF-8 sequence becomes U+FFFD, NUL and the
// other control characters but tab, line feed and carriage return are dropped, and blanks
// at both ends are trimmed. Empty when nothing is left.
std::optional<std::string> CleanText(std::string_view text);

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The year of a date text: the leading digits of "1999", "1999-05-01" or "1999/05"; none
// for a text that does not start with a year from 1 to 9999 ("abc", "99999", "0").
std::optional<int32> ParseYear(std::string_view text);

// The track number of "7" or "7/12"; none for 0, a non-number or one beyond int32.
std::optional<int32> ParseTrack(std::string_view text);

}  // namespace ostrell
