/*
 * Turns the raw text of tags into clean UTF-8 and into numbers within range. SequenceLength alone
 * decides what is valid: CleanText replaces what it refuses, while IsValidUtf8 stops there and
 * says no. ParseYear and ParseTrack both rest on LeadingNumber and add their own limits. A value
 * that is absent or unusable comes back as an empty optional, never as an empty string or zero.
 */
#include "ostrell/TagText.h"

#include <cstdint>
#include <limits>

namespace ostrell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one
// (overlong forms, surrogates and code points beyond U+10FFFF are not valid).
size_t SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs at least one byte; both callers loop only while some are left.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint32_t low = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = 0x80;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The lower bound catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of the leading decimal digits, at most maxDigits of them; none without any.
std::optional<int64_t> LeadingNumber(std::string_view text, size_t maxDigits, size_t* digits) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    int64_t value = 0;
    size_t count = 0;
    while (start + count < text.size() && text[start + count] >= '0' &&
           text[start + count] <= '9') {
        // One digit too many refuses the number instead of cutting it: with a limit of 4,
        // "2004-05-01" gives 2004 but "20040501" gives none.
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
            // Moves on by a single byte, so a good character right after a bad byte survives: C3
            // 41 becomes the replacement and "A".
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
    // Trimmed after the cleaning, so that blanks behind a dropped control character go too.
    size_t begin = 0;
    size_t end = clean.size();
    while (begin < end && IsBlank(clean[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(clean[end - 1])) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    return clean.substr(begin, end - begin);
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
