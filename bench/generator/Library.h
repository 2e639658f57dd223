#pragma once

// The music library that the generator writes: artists with albums with tracks, named and
// tagged the way a real collection is (accents, apostrophes, "The ..." bands, years from
// 1950 to 2024, about thirty genres, comments), plus the odd file beside the music that is
// not audio. The same seed gives the same library.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Random.h"

namespace veskal::bench {

struct Track {
    std::string relativePath;  // "Artist/Album (1994)/03 - Title.mp3"
    std::string title;
    std::string artist;
    std::string album;
    std::string date;  // "1994" or "1994-05-01"; empty for a track with no date
    std::string genre;
    std::string comment;  // may be empty
    std::string track;    // "3/12"
};

// A file beside the music that is not audio: a cover, a note, a playlist.
struct OtherFile {
    std::string relativePath;
    std::string contents;
};

struct Album {
    std::string relativeDir;  // "Artist/Album (1994)"
    std::vector<Track> tracks;
    std::vector<OtherFile> others;
};

class Library {
public:
    explicit Library(std::uint64_t seed) : random_(seed) {}

    // The next album of the library, with at most `maxTracks` tracks (at least one).
    Album NextAlbum(int maxTracks);

private:
    void StartArtist();
    std::string MakeArtistName();
    std::string MakeAlbumName();
    std::string MakeTitle();
    std::string MakeComment();

    Random random_;
    std::string artist_;
    std::string artistDir_;
    std::string genre_;
    int albumsLeft_ = 0;
    int artistSerial_ = 0;
    std::unordered_set<std::string> usedArtists_;
    std::unordered_set<std::string> artistAlbums_;  // the current artist's album folders
};

// The leaf name of a path in the library ("03 - Title.mp3").
std::string_view LeafName(std::string_view relativePath);

// A name made safe as one path component: no '/', no NUL, not "." or "..".
std::string SafeComponent(std::string_view name);

}  // namespace veskal::bench
