// Checked against a peer: files tagged with mutagen's mid3v2, indexed by ostrell, searched
// with veskal-query --print; mutagen's own reading of the same files says which must match.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"

namespace {

using fixtures::RunProgram;
using fixtures::RunResult;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kMid3v2 = "/usr/bin/mid3v2";

// Reads every file with mutagen and prints, for each search, the files that match it as
// "search<TAB>path" lines. The searches mean what the window's operators mean: its case
// folding pairs only the ASCII letters, so "Bjork" in any case does not find "BJÖRK".
constexpr const char* kPeerReader = R"PY(
import os, sys
from mutagen.id3 import ID3

def text(tags, frame):
    return "; ".join(str(v) for v in tags[frame].text) if frame in tags else None

def year(tags):
    if "TDRC" not in tags:
        return None
    digits = str(tags["TDRC"].text[0])[:4]
    return int(digits) if digits.isdigit() else None

def genre(tags):
    return "; ".join(tags["TCON"].genres) if "TCON" in tags else None

def comment(tags):
    for frame in tags.getall("COMM"):
        if frame.desc == "":
            return "; ".join(frame.text)
    return None

def low(s):
    return "".join(c.lower() if c < "\x80" else c for c in s)

searches = {
    "artist-beat": lambda f: f["artist"] is not None and "beat" in low(f["artist"]),
    "year-1990s": lambda f: f["year"] is not None and 1990 <= f["year"] <= 1999,
    "genre-rock": lambda f: f["genre"] is not None and low(f["genre"]) == "rock",
    "comment-live": lambda f: f["comment"] is not None and "live" in low(f["comment"]),
    "album-not-greatest": lambda f: f["album"] is not None and not low(f["album"]).startswith("greatest"),
    "title-ends-love": lambda f: f["title"] is not None and low(f["title"]).endswith("love"),
    "beat-or-old": lambda f: (f["artist"] is not None and "beat" in low(f["artist"]))
                             or (f["year"] is not None and f["year"] < 1970),
    "year-is-1997": lambda f: f["year"] == 1997,
    "year-199x": lambda f: f["year"] is not None and str(f["year"]).startswith("199"),
    "artist-bjork": lambda f: f["artist"] is not None and low(f["artist"]) == "bj\u00f6rk",
}

for root, dirs, names in sorted(os.walk(sys.argv[1])):
    for name in sorted(names):
        path = os.path.join(root, name)
        tags = ID3(path)
        f = {"artist": text(tags, "TPE1"), "title": text(tags, "TIT2"),
             "album": text(tags, "TALB"), "year": year(tags), "genre": genre(tags),
             "comment": comment(tags)}
        for key, matches in searches.items():
            if matches(f):
                print(key + "\t" + path)
)PY";

// The same searches as the search window writes them.
const std::map<std::string, std::string> kPredicates = {
    {"artist-beat", "(Audio:Artist='*[bB][eE][aA][tT]*')"},
    {"year-1990s", "(Audio:Year>=1990)&&(Audio:Year<=1999)"},
    {"genre-rock", "(Audio:Genre='[rR][oO][cC][kK]')"},
    {"comment-live", "(Audio:Comment='*[lL][iI][vV][eE]*')"},
    {"album-not-greatest", "(Audio:Album!='[gG][rR][eE][aA][tT][eE][sS][tT]*')"},
    {"title-ends-love", "(Audio:Title='*[lL][oO][vV][eE]')"},
    {"beat-or-old", "(Audio:Artist='*[bB][eE][aA][tT]*')||(Audio:Year<=1969)"},
    {"artist-bjork", "(Audio:Artist='[bB]j\xC3\xB6[rR][kK]')"},
    {"year-is-1997", "(Audio:Year='1997')"},
    {"year-199x", "(Audio:Year='199*')"},
};

struct Song {
    const char* path;
    std::vector<std::string> tags;  // mid3v2 options
};

const Song kSongs[] = {
    {"Beatles/Help.mp3",
     {"-a", "The Beatles", "-t", "Help", "-A", "Help!", "-y", "1965", "-g", "17"}},
    {"Beatles/Love.mp3",
     {"-a", "The Beatles", "-t", "All You Need Is Love", "-A", "Greatest Hits", "-y", "1967-07-07",
      "-g", "Rock"}},
    {"English Beat/Mirror.mp3",
     {"-a", "The English BEAT", "-t", "Mirror in the Bathroom", "-y", "1980", "-c",
      "live at the Roxy"}},
    {"Bjork/Joga.mp3",
     {"-a", "Bj\xC3\xB6rk", "-t", "J\xC3\xB3ga", "-A", "Homogenic", "-y", "1997-09-22", "-g",
      "Electronic"}},
    {"Bjork/Hunter.mp3", {"-a", "BJ\xC3\x96RK", "-t", "Hunter", "-y", "1997"}},
    {"Various/Beatbox.mp3",
     {"-a", "Beatbox Crew", "-t", "Crazy Love", "-A", "greatest beats", "-y", "1999", "-g",
      "(17)"}},
    {"Various/NoTags.mp3", {"-t", "Untitled"}},
    {"Various/Old.mp3",
     {"-a", "Louis Armstrong", "-t", "What a Wonderful World", "-y", "1967", "-c",
      "Alive and well"}},
    {"Various/Year.mp3",
     {"-a", "Blur", "-t", "Song 2", "-A", "Blur", "-y", "1997", "-g", "Rock", "-c",
      "Recorded LIVE"}},
    {"Various/Strange year.mp3", {"-a", "Beat Happening", "-t", "Indian Summer", "-y", "abc"}},
    {"Various/Track.mp3", {"-a", "Cher", "-t", "Believe", "-T", "3/12", "-y", "1998", "-g", "Pop"}},
};

TEST(PeerTest, VeskalQueryFindsWhatMutagenReads) {
    if (access(kMid3v2, X_OK) != 0 ||
        RunProgram({kPython, "-c", "import mutagen"}).exitStatus != 0) {
        GTEST_SKIP() << "python3-mutagen is not installed";
    }
    fixtures::IsolatedUser user;
    const std::string music = user.Volume("music");
    for (const Song& song : kSongs) {
        const std::string path = music + "/" + song.path;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fixtures::WriteFile(path, fixtures::MpegFrames(8));
        std::vector<std::string> argv = {kMid3v2};
        argv.insert(argv.end(), song.tags.begin(), song.tags.end());
        argv.push_back(path);
        const RunResult tagged = RunProgram(argv);
        ASSERT_EQ(tagged.exitStatus, 0) << song.path << ": " << tagged.err;
    }

    const RunResult indexed = RunProgram({fixtures::OstrellProgram(), "index", music});
    ASSERT_EQ(indexed.exitStatus, 0) << indexed.out << indexed.err;

    const std::string script = user.Root() + "/peer.py";
    fixtures::WriteFile(script, kPeerReader);
    const RunResult peer = RunProgram({kPython, script, music});
    ASSERT_EQ(peer.exitStatus, 0) << peer.err;
    std::map<std::string, std::set<std::string>> expected;
    std::istringstream lines(peer.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        expected[line.substr(0, tab)].insert(line.substr(tab + 1));
    }

    for (const auto& [key, predicate] : kPredicates) {
        const RunResult found =
            RunProgram({fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate});
        EXPECT_EQ(found.exitStatus, 0) << key << ": " << found.err;
        std::set<std::string> paths;
        std::istringstream out(found.out);
        for (std::string line; std::getline(out, line);) {
            paths.insert(line);
        }
        EXPECT_EQ(paths, expected[key]) << key << ": " << predicate;
        EXPECT_FALSE(expected[key].empty()) << key << " tests nothing";
    }
}

// eyeD3 writes the year into whichever date frame its options name: -Y the release date
// (TDRL; TORY in ID3v2.3), --orig-release-date TDOR, --recording-date TDRC (TYER in v2.3).
// eyeD3's own best date, the recording date first, says which files a year search finds.
constexpr const char* kEyeD3 = "/usr/bin/eyeD3";

constexpr const char* kEyeD3Reader = R"PY(
import os, sys, logging
import eyed3
logging.getLogger("eyed3").setLevel(logging.ERROR)
for root, dirs, names in sorted(os.walk(sys.argv[1])):
    for name in sorted(names):
        path = os.path.join(root, name)
        date = eyed3.load(path).tag.getBestDate(prefer_recording_date=True)
        if date is not None and 1990 <= date.year <= 1999:
            print("year-1990s\t" + path)
        if date is not None and date.year < 1990:
            print("before-1990\t" + path)
)PY";

const std::vector<std::pair<std::string, std::vector<std::string>>> kEyeD3Songs = {
    {"release.mp3", {"-Y", "1994"}},
    {"original.mp3", {"--orig-release-date", "1995-03"}},
    {"recording.mp3", {"--recording-date", "1996-05-01"}},
    {"recorded-before.mp3", {"--recording-date", "1980", "-Y", "1993"}},
    {"reissue.mp3", {"--release-date", "2005", "--orig-release-date", "1991"}},
    {"v23-recording.mp3", {"--to-v2.3", "--recording-date", "1997"}},
    {"v23-release.mp3", {"--to-v2.3", "-Y", "1985"}},
    {"undated.mp3", {"-a", "Nobody"}},
};

TEST(PeerTest, EveryDateFrameEyeD3WritesGivesTheYear) {
    if (access(kEyeD3, X_OK) != 0) {
        GTEST_SKIP() << "eyeD3 (eyed3) is not installed";
    }
    fixtures::IsolatedUser user;
    const std::string music = user.Volume("music");
    for (const auto& [name, options] : kEyeD3Songs) {
        const std::string path = music + "/" + name;
        fixtures::WriteFile(path, fixtures::MpegFrames(8));
        // The version first: eyeD3 writes the dates as the tag's version has them.
        std::vector<std::string> argv = {kEyeD3, "--quiet", "-a", "Somebody"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path);
        const RunResult tagged = RunProgram(argv);
        ASSERT_EQ(tagged.exitStatus, 0) << name << ": " << tagged.out << tagged.err;
    }
    const RunResult indexed = RunProgram({fixtures::OstrellProgram(), "index", music});
    ASSERT_EQ(indexed.exitStatus, 0) << indexed.out << indexed.err;

    const std::string script = user.Root() + "/eyed3-peer.py";
    fixtures::WriteFile(script, kEyeD3Reader);
    const RunResult peer = RunProgram({kPython, script, music});
    ASSERT_EQ(peer.exitStatus, 0) << peer.err;
    std::map<std::string, std::set<std::string>> expected;
    std::istringstream lines(peer.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        expected[line.substr(0, tab)].insert(line.substr(tab + 1));
    }
    const std::map<std::string, std::string> searches = {
        {"year-1990s", "(Audio:Year>=1990)&&(Audio:Year<=1999)"},
        {"before-1990", "(Audio:Year<1990)"},
    };
    for (const auto& [key, predicate] : searches) {
        const RunResult found =
            RunProgram({fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate});
        EXPECT_EQ(found.exitStatus, 0) << key << ": " << found.err;
        std::set<std::string> paths;
        std::istringstream out(found.out);
        for (std::string line; std::getline(out, line);) {
            paths.insert(line);
        }
        EXPECT_EQ(paths, expected[key]) << key << ": " << predicate;
        EXPECT_FALSE(expected[key].empty()) << key << " tests nothing";
    }
    EXPECT_EQ(expected["year-1990s"].size(), 5u) << peer.out;
}

}  // namespace
