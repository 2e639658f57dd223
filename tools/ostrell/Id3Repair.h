// A second look at an ID3v2 tag's text frames that say they hold UTF-8 but do not. TagLib
// drops such a frame's whole text; most of them are Latin-1 written by old taggers, so the
// bytes are read again here: valid UTF-8 as it is, anything else as Latin-1.
#pragma once

#include <string_view>

#include "ostrell/AudioTags.h"

namespace ostrell {

// Fills the fields of tags that are still empty from the ID3v2 tag at the start of bytes
// (the file's first bytes, at least the whole tag). Frames that are compressed, encrypted
// or unsynchronised are left alone.
void RepairUtf8Frames(std::string_view bytes, AudioTags* tags);

// The bytes as UTF-8: unchanged when they are valid UTF-8, else read as Latin-1.
std::string Utf8OrLatin1(std::string_view bytes);

}  // namespace ostrell
