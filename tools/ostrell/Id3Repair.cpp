/*
 * Walks the frames of an ID3v2 tag and reads again the text frames whose encoding byte is 3, for
 * those fields of the tags that have no value yet. RepairUtf8Frames finds each frame's end from
 * its size, FieldOf picks the field it belongs to, and Values turns its text into one string by
 * way of Utf8OrLatin1. The walk ends at a padding byte or at a size that is zero or reaches past
 * the tag; fields filled before that are kept.
 */
#include "ostrell/Id3Repair.h"

#include <cstdint>
#include <string>

#include "ostrell/TagText.h"

namespace ostrell {
namespace {

// Seven bits count in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257, where Plain gives 513.
uint32_t SyncSafe(std::string_view b) {
    uint32_t v = 0;
    for (char c : b) {
        v = (v << 7) | (static_cast<unsigned char>(c) & 0x7F);
    }
    return v;
}

uint32_t Plain(std::string_view b) {
    uint32_t v = 0;
    for (char c : b) {
        v = (v << 8) | static_cast<unsigned char>(c);
    }
    return v;
}

// The values of a UTF-8 text, NUL-separated, joined as the reader joins them.
std::optional<std::string> Values(std::string_view text) {
    std::string joined;
    size_t start = 0;
    // The comparison lets a text that ends in NUL yield a last empty piece; after it start lies
    // past the size and the loop ends. "A", NUL, "B" becomes "A; B".
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (std::optional<std::string> value =
                CleanText(Utf8OrLatin1(text.substr(start, end - start)))) {
            if (!joined.empty()) {
                joined += "; ";
            }
            joined += *value;
        }
        start = end + 1;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    return joined;
}

// Takes the four-letter ids and the three-letter ones of version 2; null makes the caller pass
// over the frame.
std::optional<std::string>* FieldOf(std::string_view id, AudioTags* tags) {
    if (id == "TPE1" || id == "TP1") {
        return &tags->artist;
    }
    if (id == "TIT2" || id == "TT2") {
        return &tags->title;
    }
    if (id == "TALB" || id == "TAL") {
        return &tags->album;
    }
    if (id == "COMM" || id == "COM") {
        return &tags->comment;
    }
    if (id == "USLT" || id == "ULT") {
        return &tags->lyric;
    }
    return nullptr;
}

}  // namespace

std::string Utf8OrLatin1(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // The byte 0xE9 becomes the two bytes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

void RepairUtf8Frames(std::string_view bytes, AudioTags* tags) {
    if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") {
        return;
    }
    const int version = static_cast<unsigned char>(bytes[3]);
    const auto tagFlags = static_cast<unsigned char>(bytes[5]);
    if (version < 2 || version > 4 || (tagFlags & 0x80) != 0) {
        return;  // unsynchronised tags are TagLib's alone
    }
    // The size in the header leaves out the header's own ten bytes. It is capped at the bytes at
    // hand, so that a frame cut off there ends the walk.
    const size_t tagEnd = std::min<size_t>(bytes.size(), 10 + size_t{SyncSafe(bytes.substr(6, 4))});
    size_t pos = 10;
    if (version >= 3 && (tagFlags & 0x40) != 0) {
        return;  // an extended header: rare, and not worth a second parser
    }
    const size_t idLength = version == 2 ? 3 : 4;
    const size_t headerLength = version == 2 ? 6 : 10;
    while (pos + headerLength <= tagEnd) {
        const std::string_view id = bytes.substr(pos, idLength);
        if (id[0] == '\0') {
            break;  // padding
        }
        const std::string_view sizeBytes = bytes.substr(pos + idLength, version == 2 ? 3 : 4);
        // Only version 4 writes frame sizes with seven bits to a byte.
        const size_t size = version == 4 ? SyncSafe(sizeBytes) : Plain(sizeBytes);
        const unsigned char formatFlags =
            version == 2 ? 0 : static_cast<unsigned char>(bytes[pos + 9]);
        const size_t body = pos + headerLength;
        if (size == 0 || body + size > tagEnd) {
            break;
        }
        std::optional<std::string>* field = FieldOf(id, tags);
        const std::string_view data = bytes.substr(body, size);
        // Compression, encryption and unsynchronisation flags of ID3v2.3 (0xC0) and 2.4 (0x0F).
        const bool plain = formatFlags == 0 ||
                           (version == 3 ? (formatFlags & 0xC0) == 0 : (formatFlags & 0x0F) == 0);
        // A field with a value is not overwritten, so the first frame that yields text wins.
        if (field != nullptr && !field->has_value() && plain && data.size() > 1 && data[0] == 3) {
            std::string_view text = data.substr(1);
            if (id[0] != 'T') {
                // COMM and USLT: a language and a description before the text.
                if (text.size() < 3) {
                    text = {};
                } else {
                    // The search starts behind the three language bytes: "eng", "x", NUL, "words"
                    // leaves "words".
                    const size_t nul = text.find('\0', 3);
                    text =
                        nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
                }
            }
            *field = Values(text);
        }
        pos = body + size;
    }
}

}  // namespace ostrell
