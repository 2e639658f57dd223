/*
 * Sorts each generated file into up to three expected-result lists, then saves the lists. Adding a
 * file tests its tag values or its leaf name and keeps the full path in memory; nothing reaches
 * the disk until the final write, which also sorts the lists in place.
 */
#include "GroundTruth.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace veskal::bench {
namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the first argument is folded, so the second must already be in lower case.
bool EqualsAsciiCaseless(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(),
                      [](char a, char b) { return AsciiLower(a) == b; });
}

std::string WriteList(const std::string& path, std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : paths) {
        out << line << '\n';
    }
    // Closing before the test also catches errors that appear only when the buffer is flushed,
    // such as a full disk.
    out.close();
    if (!out) {
        return path + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace

bool ArtistContainsBeat(std::string_view artist) {
    // Adding to i, not subtracting from the unsigned size, avoids wrap-around for names under four
    // bytes.
    for (std::size_t i = 0; i + 4 <= artist.size(); ++i) {
        if (EqualsAsciiCaseless(artist.substr(i, 4), "beat")) {
            return true;
        }
    }
    return false;
}

bool YearInNineties(std::string_view date) {
    // Only the first four characters count: "1994-03-07" gives 1994, while "199" or an empty date
    // is no match.
    if (date.size() < 4 ||
        !std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int year =
        (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0');
    return year >= 1990 && year <= 1999;
}

bool NameEndsWithMp3(std::string_view relativePath) {
    const std::string_view leaf = LeafName(relativePath);
    return leaf.size() >= 4 && EqualsAsciiCaseless(leaf.substr(leaf.size() - 4), ".mp3");
}

void GroundTruth::Add(const Track& track) {
    std::string path = root_ + "/" + track.relativePath;
    if (ArtistContainsBeat(track.artist)) {
        artist_.push_back(path);
    }
    if (YearInNineties(track.date)) {
        year_.push_back(path);
    }
    if (NameEndsWithMp3(track.relativePath)) {
        // The path may be moved only here, after the other lists have taken their copies.
        name_.push_back(std::move(path));
    }
}

void GroundTruth::Add(const OtherFile& file) {
    if (NameEndsWithMp3(file.relativePath)) {
        name_.push_back(root_ + "/" + file.relativePath);
    }
}

std::string GroundTruth::Write(const std::string& dir) {
    for (auto [name, list] :
         {std::pair{"/artist-beat.txt", &artist_}, std::pair{"/year-1990s.txt", &year_},
          std::pair{"/name-mp3.txt", &name_}}) {
        if (std::string error = WriteList(dir + name, *list); !error.empty()) {
            return error;
        }
    }
    return {};
}

}  // namespace veskal::bench
