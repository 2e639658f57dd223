#pragma once

// The answers that the benchmark searches must give on a generated library, worked out from
// the values the generator wrote, not by any searcher under test:
//   artist-beat.txt  the artist contains "beat", ASCII letters in any case;
//   year-1990s.txt   the year of the date is 1990 to 1999, both included;
//   name-mp3.txt     the file name ends with ".mp3", ASCII letters in any case.
// Each file holds absolute paths, one a line, sorted byte-wise.

#include <string>
#include <string_view>
#include <vector>

#include "Library.h"

namespace veskal::bench {

bool ArtistContainsBeat(std::string_view artist);
bool YearInNineties(std::string_view date);
bool NameEndsWithMp3(std::string_view relativePath);

class GroundTruth {
public:
    // `root` is the library's absolute path, the prefix of every path written.
    explicit GroundTruth(std::string root) : root_(std::move(root)) {}

    void Add(const Track& track);
    void Add(const OtherFile& file);

    // Writes the three files into `dir`, which must exist. Returns an empty string, or the
    // path and the reason of the failure.
    std::string Write(const std::string& dir);

    std::size_t ArtistMatches() const { return artist_.size(); }
    std::size_t YearMatches() const { return year_.size(); }
    std::size_t NameMatches() const { return name_.size(); }

private:
    std::string root_;
    std::vector<std::string> artist_;
    std::vector<std::string> year_;
    std::vector<std::string> name_;
};

}  // namespace veskal::bench
