// The audio attributes that ostrell stores for a file: the eight indexed attributes, read
// from the file's tags, as the index store and the file's attributes hold them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/support/SupportDefs.h"
#include "query/AudioIndexes.h"

namespace ostrell {

// The attributes in the order of the volume's expected indexes: the program's own list, the
// one its first-run check expects.
using AudioField = query::AudioField;
using AudioAttribute = query::AudioIndex;
inline constexpr const auto& kAudioAttributes = query::kAudioIndexes;

// The values of one file. A field the tags lack (or hold only blanks or nonsense for, such
// as a year of "abc") is empty, and the file gets no attribute for it. Strings are valid
// UTF-8 without NUL bytes.
struct AudioTags {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::optional<std::string> album;
    std::optional<int32> track;
    std::optional<int32> year;
    std::optional<std::string> comment;
    std::optional<std::string> genre;
    std::optional<std::string> lyric;

    const std::optional<std::string>* Text(AudioField field) const;
    std::optional<std::string>* Text(AudioField field);
    const std::optional<int32>* Number(AudioField field) const;
    std::optional<int32>* Number(AudioField field);

    bool Empty() const;
    bool operator==(const AudioTags&) const = default;
};

}  // namespace ostrell
