#include "ostrell/TagText.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/support/Text.h"

namespace ostrell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one
// (overlong forms, surrogates and code points beyond U+10FFFF are not valid).
size_t SequenceLength(std::string_view text) {
    size_t length = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), length, text.size(), c);
    return c < 0 ? 0 : length;
}

// The blanks that may stand before a tag's number.
constexpr std::string_view kNumberBlanks = " \t\n\r";

// The value of the leading decimal digits, at most maxDigits of them; none without any.
std::optional<int64_t> LeadingNumber(std::string_view text, size_t maxDigits, size_t* digits) {
    const size_t start = std::min(text.find_first_not_of(kNumberBlanks), text.size());
    int64_t value = 0;
    size_t count = 0;
    while (start + count < text.size() && text[start + count] >= '0' &&
           text[start + count] <= '9') {
        if (count == maxDigits) {
            return std::nullopt;
        }
        value = value * 10 + (text[start + count] - '0');
        ++count;
    }
    *digits = count;
    if (count == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> CleanText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = SequenceLength(text.substr(i));
        if (length == 0) {
            clean += kReplacement;
            ++i;
            continue;
        }
        const char c = text[i];
        const bool control = length == 1 && ((c >= 0 && c < 0x20) || c == 0x7F);
        if (!control || c == '\t' || c == '\n' || c == '\r') {
            clean.append(text.substr(i, length));
        }
        i += length;
    }
    // The other control characters are gone already: any blank of the C locale is one.
    const std::string_view trimmed = text::Trim(clean);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::optional<int32> ParseYear(std::string_view text) {
    size_t digits = 0;
    const std::optional<int64_t> year = LeadingNumber(text, 4, &digits);
    // Zero counts as no year, so "0000" gives none.
    if (!year || *year < 1) {
        return std::nullopt;
    }
    return static_cast<int32>(*year);
}

std::optional<int32> ParseTrack(std::string_view text) {
    size_t digits = 0;
    // Ten digits are enough for the largest int32, 2147483647, and any ten fit in int64, so the
    // range is checked before narrowing. "3/12" gives 3.
    const std::optional<int64_t> track = LeadingNumber(text, 10, &digits);
    if (!track || *track < 1 || *track > std::numeric_limits<int32>::max()) {
        return std::nullopt;
    }
    return static_cast<int32>(*track);
}

}  // namespace ostrell
