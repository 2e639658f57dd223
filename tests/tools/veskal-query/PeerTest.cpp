// Checked against a peer: files tagged with mutagen's mid3v2, indexed by ostrell, searched
// with veskal-query --print under both matchings; mutagen's own reading of the same files,
// folded by Python's Unicode database, says which must match.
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

// Tags a small music library with an outside tag writer, indexes it with ostrell, and holds the
// paths veskal-query prints against the paths a Python script finds by reading the same files. The
// script prints a search name and a path per match; the test gathers these into sets by name and
// looks up the predicate of the same name. A name must therefore be spelled alike on both sides,
// or its expected set stays empty. The order is fixed: write and tag, then index, then read with
// the peer, then search. A test is skipped when its tag writer is not installed.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kMid3v2 = "/usr/bin/mid3v2";

// Reads every file with mutagen and prints, for each search, the files that match it as
// "search<TAB>matching<TAB>path" lines, under both matchings. Exact: the searches mean what
// the window's operators mean when letters are matched as written (its case classes pair
// only the ASCII letters, so "Bjork" in any case does not find "BJÖRK"). Accents: a text
// matches as written or when its folded form (Python's own NFKD and casefold, nonspacing
// marks dropped, and the letters and quotes that do not decompose mapped) matches the folded
// search text; a negated search holds when neither does.
constexpr const char* kPeerReader = R"PY(
import os, sys, unicodedata
from mutagen.id3 import ID3

EXTRA = {"\u00f8": "o", "\u00e6": "ae", "\u0153": "oe", "\u0142": "l", "\u0111": "d",
         "\u00f0": "d", "\u00fe": "th", "\u0127": "h", "\u0131": "i", "\u0167": "t",
         "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'", "\u2032": "'",
         "\u02bc": "'", "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u201f": '"',
         "\u2033": '"'}

def fold(s):
    s = unicodedata.normalize("NFKD", unicodedata.normalize("NFKD", s).casefold())
    return "".join(EXTRA.get(c, c) for c in s if unicodedata.category(c) != "Mn")

def low(s):
    return "".join(c.lower() if c < "\x80" else c for c in s)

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

TESTS = {
    "contains": lambda value, text: text in value,
    "is": lambda value, text: value == text,
    "starts": lambda value, text: value.startswith(text),
    "ends": lambda value, text: value.endswith(text),
}

def string_search(field, test, typed, negated=False):
    def matches(f, accents):
        value = f[field]
        if value is None:
            return False
        found = TESTS[test](low(value), low(typed))
        if accents:
            found = found or TESTS[test](fold(value), fold(typed))
        return not found if negated else found
    return matches

def number_search(test):
    return lambda f, accents: test(f)

searches = {
    "artist-beat": string_search("artist", "contains", "beat"),
    "year-1990s": number_search(lambda f: f["year"] is not None and 1990 <= f["year"] <= 1999),
    "genre-rock": string_search("genre", "is", "rock"),
    "comment-live": string_search("comment", "contains", "live"),
    "album-not-greatest": string_search("album", "starts", "greatest", negated=True),
    "title-ends-love": string_search("title", "ends", "love"),
    "beat-or-old": lambda f, accents: string_search("artist", "contains", "beat")(f, accents)
                                      or (f["year"] is not None and f["year"] < 1970),
    "year-is-1997": number_search(lambda f: f["year"] == 1997),
    "year-199x": number_search(lambda f: f["year"] is not None and str(f["year"]).startswith("199")),
    "artist-bjork": string_search("artist", "is", "bj\u00f6rk"),
    "artist-bjork-plain": string_search("artist", "is", "bjork"),
    "artist-sigur-ros": string_search("artist", "contains", "sigur ros"),
    "album-agaetis": string_search("album", "contains", "\u00e1g\u00e6tis"),
    "artist-motorhead": string_search("artist", "is", "motorhead"),
    "artist-guns": string_search("artist", "starts", "guns n' roses"),
    "artist-kino": string_search("artist", "is", "\u043a\u0438\u043d\u043e"),
    "title-strasse": string_search("title", "contains", "strasse"),
}

for root, dirs, names in sorted(os.walk(sys.argv[1])):
    for name in sorted(names):
        path = os.path.join(root, name)
        tags = ID3(path)
        f = {"artist": text(tags, "TPE1"), "title": text(tags, "TIT2"),
             "album": text(tags, "TALB"), "year": year(tags), "genre": genre(tags),
             "comment": comment(tags)}
        for key, matches in searches.items():
            for accents in (False, True):
                if matches(f, accents):
                    print(key + "\t" + ("accents" if accents else "exact") + "\t" + path)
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
    {"artist-bjork-plain", "(Audio:Artist='[bB][jJ][oO][rR][kK]')"},
    {"artist-sigur-ros", "(Audio:Artist='*[sS][iI][gG][uU][rR] [rR][oO][sS]*')"},
    {"album-agaetis", "(Audio:Album='*\xC3\xA1[gG]\xC3\xA6[tT][iI][sS]*')"},
    {"artist-motorhead", "(Audio:Artist='[mM][oO][tT][oO][rR][hH][eE][aA][dD]')"},
    {"artist-guns", "(Audio:Artist='[gG][uU][nN][sS] [nN]\\' [rR][oO][sS][eE][sS]*')"},
    {"artist-kino", "(Audio:Artist='\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE')"},
    {"title-strasse", "(Audio:Title='*[sS][tT][rR][aA][sS][sS][eE]*')"},
    {"year-is-1997", "(Audio:Year='1997')"},
    {"year-199x", "(Audio:Year='199*')"},
};

// One file to make: a path relative to the music volume, and the arguments that go between the
// program name and that path.
struct Song {
    const char* path;
    std::vector<std::string> tags;  // mid3v2 options
};

// The songs sit on the edges of the searches. "17", "(17)" and "Rock" are three ways to write one
// genre, so genre-rock must find Help, Love, Beatbox and Year. NoTags has no artist and no album:
// a missing value matches nothing, not even the negated album search. The year "abc" has no four
// digits to read, so that file counts as undated. Changing a value here can empty a search's
// expected set, which the test reports.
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
    {"Sigur Ros/Svefn.mp3",
     {"-a", "Sigur R\xC3\xB3s", "-t", "Svefn-g-englar", "-A", "\xC3\x81g\xC3\xA6tis byrjun", "-y",
      "1999"}},
    {"Sigur Ros/Olsen.mp3",
     {"-a", "SIGUR R\xC3\x93S", "-t", "Olsen Olsen", "-A", "\xC3\x81G\xC3\x86TIS BYRJUN"}},
    {"Motorhead/Ace.mp3", {"-a", "Mot\xC3\xB6rhead", "-t", "Ace of Spades", "-y", "1980"}},
    {"Guns/Paradise.mp3", {"-a", "Guns N\xE2\x80\x99 Roses", "-t", "Paradise City"}},
    {"Kino/Gruppa.mp3", {"-a", "\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E", "-t", "Gruppa krovi"}},
    {"Various/Strasse.mp3",
     {"-a", "Kraftwerk", "-t",
      "Stra\xC3\x9F"
      "e der Kr\xC3\xA4"
      "fte"}},
};

// Both sides read the same tagged files, so no expected path is written down in the test. Adding a
// search means adding it to the script and to kPredicates under one name.
TEST(PeerTest, VeskalQueryFindsWhatMutagenReads) {
    // The program file and the Python module are tested apart, because the peer script needs the
    // module under this very interpreter, whatever mid3v2 itself runs on.
    if (access(kMid3v2, X_OK) != 0 ||
        RunProgram({kPython, "-c", "import mutagen"}).exitStatus != 0) {
        // GTEST_SKIP returns from the test body, so nothing below runs without the tools.
        GTEST_SKIP() << "python3-mutagen is not installed";
    }
    fixtures::IsolatedUser user;
    const std::string music = user.Volume("music");
    for (const Song& song : kSongs) {
        const std::string path = music + "/" + song.path;
        // Several songs share a folder, as the two under Beatles do; create_directories accepts
        // one that is already there.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The file has to exist first: mid3v2 changes the tags of a file in place.
        fixtures::WriteFile(path, fixtures::MpegFrames(8));
        std::vector<std::string> argv = {kMid3v2};
        argv.insert(argv.end(), song.tags.begin(), song.tags.end());
        argv.push_back(path);
        const RunResult tagged = RunProgram(argv);
        // Stops at the first song that could not be tagged. Mutagen's ID3() raises on a file
        // without a tag, so going on would only fail later, in the peer script, with a less direct
        // message.
        ASSERT_EQ(tagged.exitStatus, 0) << song.path << ": " << tagged.err;
    }

    // Indexing waits until the last tag is written, so that the index and the peer script see the
    // same state of the files.
    const RunResult indexed = RunProgram({fixtures::OstrellProgram(), "index", music});
    ASSERT_EQ(indexed.exitStatus, 0) << indexed.out << indexed.err;

    // The script goes into the user's root and not into the music folder, because it opens each
    // file it finds under that folder as a tagged one.
    const std::string script = user.Root() + "/peer.py";
    fixtures::WriteFile(script, kPeerReader);
    const RunResult peer = RunProgram({kPython, script, music});
    ASSERT_EQ(peer.exitStatus, 0) << peer.err;
    // Maps "search<TAB>matching" to the paths the peer found. Sets take the order of the output
    // out of the comparison: the script walks folders in its own order.
    std::map<std::string, std::set<std::string>> expected;
    std::istringstream lines(peer.out);
    for (std::string line; std::getline(lines, line);) {
        // Finds the second tab, since the key keeps the first one. In
        // "genre-rock<TAB>exact<TAB>path" the tabs are at 10 and 16: the first 16 characters are
        // the key and the path starts at 17. Spaces in paths, as in "English Beat", stay
        // untouched.
        const size_t tab = line.find('\t', line.find('\t') + 1);
        expected[line.substr(0, tab)].insert(line.substr(tab + 1));
    }

    // kPredicates drives the comparison: a search that only the script knows would not be run, and
    // one that only the map knows would have an empty expected set and fail the "tests nothing"
    // check under accents.
    for (const auto& [key, predicate] : kPredicates) {
        // The default matching, the same set with "matching = accents" written, and exact
        // both by the option and by the setting.
        for (const char* matching : {"accents", "exact"}) {
            // The command starts without a matching option, so the accents pass tests what the
            // program does by default.
            std::vector<std::vector<std::string>> runs = {
                {fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate}};
            if (std::string(matching) == "exact") {
                // Position 1 is right behind the program name, which gives "veskal-query --exact
                // --print --predicate ...". The option must not land between --predicate and its
                // value.
                runs[0].insert(runs[0].begin() + 1, "--exact");
            }
            for (const std::vector<std::string>& argv : runs) {
                const RunResult found = RunProgram(argv);
                // EXPECT and not ASSERT, so that one failing search does not hide the results of
                // the others.
                EXPECT_EQ(found.exitStatus, 0) << key << ": " << found.err;
                std::set<std::string> paths;
                std::istringstream out(found.out);
                // One path per line is enough for these songs, as none of their names contains a
                // newline.
                for (std::string line; std::getline(out, line);) {
                    paths.insert(line);
                }
                // The script prints nothing for a search without matches, and operator[] then
                // makes an empty set, which is the right expectation. "artist-bjork-plain" under
                // exact is such a case: no artist is spelled with a plain "o".
                const std::set<std::string>& want = expected[key + "\t" + matching];
                EXPECT_EQ(paths, want) << key << " " << matching << ": " << predicate;
                // Exact matching finds nothing for several: what folding is for.
                EXPECT_TRUE(!want.empty() || std::string(matching) == "exact")
                    << key << " tests nothing";
            }
        }
    }
    // The setting decides when the option is not given.
    const std::string conf = user.Root() + "/home/.config/mp3veskal/mp3veskal.conf";
    // The settings file is written only after the searches above, because those must run without
    // the setting this part tests.
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    // The default already behaves like accents, so that value alone would prove nothing; exact is
    // the one that shows the file is read.
    for (const char* matching : {"exact", "accents"}) {
        fixtures::WriteFile(conf, std::string("matching = ") + matching + "\n");
        // The command carries no --exact, so the settings file is the only thing that differs
        // between the two rounds.
        const RunResult found = RunProgram({fixtures::VeskalQueryProgram(), "--print",
                                            "--predicate", kPredicates.at("artist-bjork")});
        std::set<std::string> paths;
        std::istringstream out(found.out);
        for (std::string line; std::getline(out, line);) {
            paths.insert(line);
        }
        // The typed name has a small "ö". Exact pairs only ASCII letters, so it finds "Björk" in
        // Joga.mp3 but not "BJÖRK" in Hunter.mp3; accents folds both to "bjork" and finds the two
        // files.
        EXPECT_EQ(paths, expected[std::string("artist-bjork\t") + matching]) << matching;
    }
    // Guards the loop above: if both sets were equal, it would pass even with the setting ignored.
    EXPECT_NE(expected["artist-bjork\taccents"], expected["artist-bjork\texact"]);
}

// eyeD3 writes the year into whichever date frame its options name: -Y the release date
// (TDRL; TORY in ID3v2.3), --orig-release-date TDOR, --recording-date TDRC (TYER in v2.3).
// eyeD3's own best date, the recording date first, says which files a year search finds.
constexpr const char* kEyeD3 = "/usr/bin/eyeD3";

// Prints at most one line per file, since a year cannot be both within 1990 to 1999 and below
// 1990. A file without a date prints nothing.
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

// Each entry puts a year into other frames, and two entries hold years that disagree.
// recorded-before has 1980 as recording date and 1993 as release date; the recording date wins, so
// it belongs to before-1990. reissue has 2005 and an original date of 1991, and counts for the
// 1990s. undated must turn up in neither search.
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

// Takes the same route as the test above with another tag writer, and looks only at the year, so
// there is one matching and a key without a matching column.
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
        // The entry's own options follow the common artist, which gives each file a tag besides
        // its dates.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path);
        const RunResult tagged = RunProgram(argv);
        // A song eyeD3 refused would be missing from the counts below, so the test ends at once
        // and shows both output streams.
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
        // The only tab the script writes ends the key: "year-1990s" is 10 characters long, so the
        // path starts at 11.
        const size_t tab = line.find('\t');
        expected[line.substr(0, tab)].insert(line.substr(tab + 1));
    }
    // The keys are the ones the script prints. The two ranges touch at 1990 without overlapping,
    // like the script's own conditions.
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
        // Two empty sets would compare equal, so the peer must have found something for each
        // search.
        EXPECT_FALSE(expected[key].empty()) << key << " tests nothing";
    }
    // Pins the peer's own reading: release, original, recording, reissue and v23-recording. A
    // sixth would mean that recorded-before was taken by its release date, and four that reissue
    // was taken by 2005.
    EXPECT_EQ(expected["year-1990s"].size(), 5u) << peer.out;
}

}  // namespace
