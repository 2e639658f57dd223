// The eight audio attributes the program's volumes index, with their index types, once for
// the whole program: ostrell creates these indexes and fills them from the tags, the first-run
// check expects every one of them (the two must agree, or the first-run alert comes back on
// every start), the search form searches six of them and the results window shows five.
// Listed in the order the first-run check examines them.
#pragma once

#include <array>
#include <cstddef>

#include "platform/support/SupportDefs.h"

namespace query {

enum class AudioField : uint8 { Artist, Title, Album, Track, Year, Comment, Genre, Lyric };

struct AudioIndex {
    AudioField field;
    const char* name;
    type_code type;
};

inline constexpr std::array<AudioIndex, 8> kAudioIndexes{{
    {AudioField::Artist, "Audio:Artist", B_STRING_TYPE},
    {AudioField::Title, "Audio:Title", B_STRING_TYPE},
    {AudioField::Album, "Audio:Album", B_STRING_TYPE},
    {AudioField::Track, "Audio:Track", B_INT32_TYPE},
    {AudioField::Year, "Audio:Year", B_INT32_TYPE},
    {AudioField::Comment, "Audio:Comment", B_STRING_TYPE},
    {AudioField::Genre, "Audio:Genre", B_STRING_TYPE},
    {AudioField::Lyric, "Audio:Lyric", B_STRING_TYPE},
}};

// The attribute name of a field.
constexpr const char* AudioName(AudioField field) {
    return kAudioIndexes[size_t(field)].name;
}

}  // namespace query
