#include "ostrell/TagValues.h"

#include <cstdint>
#include <optional>
#include <string>

#include "ostrell/TagText.h"

namespace ostrell {
namespace {

// Several values of one field (ID3v2.4 keeps them apart with NULs) are joined into one text.
std::optional<std::string> Joined(const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end()) {
        return std::nullopt;
    }
    std::string joined;
    for (const TagLib::String& value : it->second) {
        std::optional<std::string> clean = CleanText(value.to8Bit(true));
        if (!clean) {
            continue;
        }
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += *clean;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    return joined;
}

std::optional<std::string> First(const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.isEmpty()) {
        return std::nullopt;
    }
    return it->second.front().to8Bit(true);
}

std::optional<std::string> TextOf(const TagLib::PropertyMap& properties, const char* key,
                                  const TagLib::String& fallback) {
    std::optional<std::string> text = Joined(properties, key);
    if (!text) {
        text = CleanText(fallback.to8Bit(true));
    }
    return text;
}

// Taggers keep the year in different date fields: the recording date (ID3v2 TDRC, and TYER
// of ID3v2.3, which TagLib reads as TDRC; Vorbis DATE; MP4 ©day; APE Year), the original
// release date (TDOR, ORIGINALDATE) or the release date (TDRL, which eyeD3 -Y writes). The
// first of them, in that order, that holds a year is the file's year.
// Sets `dated` when the file has any of the fields, a year in it or not.
std::optional<int32> YearOf(const TagLib::PropertyMap& properties, bool* dated) {
    *dated = false;
    for (const char* key : {"DATE", "YEAR", "ORIGINALDATE", "ORIGINALYEAR", "RELEASEDATE"}) {
        const auto it = properties.find(key);
        if (it == properties.end()) {
            continue;
        }
        *dated = true;
        for (const TagLib::String& value : it->second) {
            if (std::optional<int32> year = ParseYear(value.to8Bit(true))) {
                return year;
            }
        }
    }
    return std::nullopt;
}

template <typename T>
void Fill(const std::optional<T>& from, std::optional<T>* into) {
    if (!into->has_value() && from.has_value()) {
        *into = from;
    }
}

}  // namespace

void ExtractValues(const TagLib::PropertyMap& properties, const TagLib::Tag* tag, AudioTags* tags) {
    const TagLib::String none;
    tags->artist = TextOf(properties, "ARTIST", tag ? tag->artist() : none);
    tags->title = TextOf(properties, "TITLE", tag ? tag->title() : none);
    tags->album = TextOf(properties, "ALBUM", tag ? tag->album() : none);
    tags->comment = TextOf(properties, "COMMENT", tag ? tag->comment() : none);
    tags->genre = TextOf(properties, "GENRE", tag ? tag->genre() : none);
    tags->lyric = Joined(properties, "LYRICS");

    bool dated = false;
    tags->year = YearOf(properties, &dated);
    // A date field without a year in it is no year: TagLib's own reading of it would make
    // one of its first four characters.
    if (!dated && tag != nullptr && tag->year() >= 1 && tag->year() <= 9999) {
        tags->year = static_cast<int32>(tag->year());
    }
    if (std::optional<std::string> track = First(properties, "TRACKNUMBER")) {
        tags->track = ParseTrack(*track);
    } else if (tag != nullptr && tag->track() >= 1 && tag->track() <= INT32_MAX) {
        tags->track = static_cast<int32>(tag->track());
    }
}

void FillMissing(const AudioTags& from, AudioTags* into) {
    Fill(from.artist, &into->artist);
    Fill(from.title, &into->title);
    Fill(from.album, &into->album);
    Fill(from.track, &into->track);
    Fill(from.year, &into->year);
    Fill(from.comment, &into->comment);
    Fill(from.genre, &into->genre);
    Fill(from.lyric, &into->lyric);
}

}  // namespace ostrell
