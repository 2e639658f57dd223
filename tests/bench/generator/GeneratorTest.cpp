// veskal-generate end to end: the library it writes is read back by two independent tag
// readers (mutagen and TagLib), which must agree with its ground truth, and a seed always
// gives the same bytes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

// Runs the generator as a child process, each test in a temporary folder of its own, and judges it
// by exit status, printed text and the files left on disk. RunProgram starts the generator and the
// Python checker alike. ReadLines loads the ground-truth lists, and Snapshot turns a whole tree
// into a value that two runs can be compared by. The tests share no state beyond constants, so
// their order does not matter.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kGenerator = VESKAL_BINARY_DIR "/bench/generator/veskal-generate";

// The -1 stands when the program could not be started, so it cannot be mistaken for an exit
// status, which lies between 0 and 255.
struct Result {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// The program is args[0], so args must not be empty, and it must be a path: posix_spawn does not
// search PATH. The log is truncated on each call, so a result holds that run's output alone, but
// two runs sharing a scratch folder must not overlap.
Result RunProgram(const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path log = scratch / "run.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This must come after the open: it copies whatever descriptor 1 refers to at that moment.
    // Both streams then share one file offset, so neither overwrites the other's text.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // The pointers borrow the strings in args, which outlive the spawn. The cast is there
        // because posix_spawn takes non-const char pointers.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    Result result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal also gives -1, so a crash differs from each status the program
        // can return itself.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

// A file that cannot be opened gives an empty vector and no error, so a caller has to check the
// size or content to notice a missing list.
std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every file of a tree with its bytes, by relative path.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            // Relative keys let trees in differently named folders compare equal, and the map
            // sorts them, so the order in which the directory is walked has no effect.
            files[fs::relative(entry.path(), root).string()] = bytes.str();
        }
    }
    return files;
}

TEST(Generator, MutagenReadsTheTagsAndAgreesWithTheGroundTruth) {
    const test_support::TempDir tempDir("veskal-generate");
    const fs::path temp = tempDir.Path();
    const fs::path library = temp / "music";
    const fs::path truth = temp / "truth";
    const Result made = RunProgram({kGenerator, "--quiet", "--truth", truth, "600", library}, temp);
    ASSERT_EQ(made.status, 0) << made.output;

    // The script's exit status is the whole verdict here; what it printed is shown when it is not
    // 0.
    const Result checked = RunProgram(
        {"/usr/bin/python3", VESKAL_SOURCE_DIR "/tests/bench/generator/check_with_mutagen.py",
         library, truth},
        temp);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST(Generator, TagLibReadsTheTagsAndAgreesWithTheGroundTruth) {
    const test_support::TempDir tempDir("veskal-generate");
    const fs::path temp = tempDir.Path();
    const fs::path library = temp / "music";
    const fs::path truth = temp / "truth";
    ASSERT_EQ(RunProgram({kGenerator, "--quiet", "--truth", truth, "600", library}, temp).status,
              0);

    std::vector<std::string> artist;
    std::vector<std::string> year;
    std::vector<std::string> name;
    int others = 0;
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string extension = entry.path().extension().string();
        // Lower-cased first, so that a name ending in ".MP3" counts as music and not among the
        // others.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension != ".mp3") {
            ++others;
            continue;
        }
        const std::string path = entry.path().string();
        name.push_back(path);
        TagLib::MPEG::File file(path.c_str());
        ASSERT_TRUE(file.isValid()) << path;
        ASSERT_TRUE(file.hasID3v2Tag()) << path;
        ASSERT_NE(file.audioProperties(), nullptr) << path;
        EXPECT_EQ(file.audioProperties()->sampleRate(), 44100) << path;
        const TagLib::Tag* tag = file.tag();
        EXPECT_FALSE(tag->title().isEmpty()) << path;
        EXPECT_FALSE(tag->album().isEmpty()) << path;
        EXPECT_FALSE(tag->genre().isEmpty()) << path;
        EXPECT_GT(tag->track(), 0u) << path;
        std::string artistText = tag->artist().to8Bit(true);
        // Lowers ASCII letters alone. The text is UTF-8, and bytes from 0x80 up belong to
        // multi-byte characters that must stay intact. "Beat" and "BEAT" both become "beat" and
        // match.
        std::transform(artistText.begin(), artistText.end(), artistText.begin(),
                       [](unsigned char c) { return c < 0x80 ? ::tolower(c) : c; });
        if (artistText.find("beat") != std::string::npos) {
            artist.push_back(path);
        }
        // Both ends count: 1990 and 1999 are in, 1989 and 2000 are out.
        if (tag->year() >= 1990 && tag->year() <= 1999) {
            year.push_back(path);
        }
    }
    EXPECT_GT(others, 0) << "no covers or notes beside the music";
    for (auto [file, found] :
         {std::pair{"artist-beat.txt", &artist}, std::pair{"year-1990s.txt", &year},
          std::pair{"name-mp3.txt", &name}}) {
        // A directory walk has no defined order, while the truth list is compared line by line as
        // it stands. It must therefore be sorted bytewise and hold the same full paths that the
        // walk produces.
        std::sort(found->begin(), found->end());
        // Without this, a search matching nothing and a missing or empty truth file would agree
        // with each other.
        EXPECT_FALSE(found->empty()) << file;
        EXPECT_EQ(*found, ReadLines(truth / file)) << file;
    }
}

TEST(Generator, ASeedGivesTheSameLibraryAndAnotherSeedAnother) {
    const test_support::TempDir tempDir("veskal-generate");
    const fs::path temp = tempDir.Path();
    // Each call needs a new dir, since the generator refuses a library folder that holds files.
    // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    auto make = [&](const std::string& seed, const std::string& dir) {
        const Result made = RunProgram(
            {kGenerator, "--quiet", "--seed", seed, "--jobs", "3", "250", (temp / dir).string()},
            temp);
        EXPECT_EQ(made.status, 0) << made.output;
        return Snapshot(temp / dir);
    };
    const auto first = make("7", "a");
    // The count argument is the number of songs; covers and notes come on top. With 20 such files
    // the tree would hold 250 + 20 = 270. Testing for a final "3" accepts the extension in either
    // case.
    EXPECT_EQ(first.size(),
              250u + static_cast<std::size_t>(
                         std::count_if(first.begin(), first.end(), [](const auto& file) {
                             return !fs::path(file.first).extension().string().ends_with("3");
                         })));
    // Equality covers the relative names as well as the bytes, so a renamed file fails it too.
    EXPECT_EQ(make("7", "b"), first);
    EXPECT_NE(make("8", "c"), first);
    // Without --truth, the lists go into a folder beside the library, named after it with ".truth"
    // added. That keeps them out of the snapshot above.
    EXPECT_EQ(ReadLines(temp / "a.truth" / "name-mp3.txt").size(), 250u);
}

TEST(Generator, RefusesToWriteIntoAFolderThatHoldsFilesOrToReadABadCount) {
    const test_support::TempDir tempDir("veskal-generate");
    const fs::path temp = tempDir.Path();
    const fs::path library = temp / "music";
    fs::create_directories(library);
    std::ofstream(library / "keep.txt") << "mine";

    const Result full = RunProgram({kGenerator, "10", library}, temp);
    EXPECT_NE(full.status, 0);
    EXPECT_NE(full.output.find(library.string() + ": the library folder is not empty"),
              std::string::npos)
        << full.output;
    // Just keep.txt is left: the refusal came before anything was written.
    EXPECT_EQ(Snapshot(library).size(), 1u);

    // Zero, a negative number, digits followed by letters, and no text at all. Each must end with
    // status 2 before the folder is created.
    for (const char* count : {"0", "-5", "12abc", ""}) {
        const Result bad = RunProgram({kGenerator, count, (temp / "other").string()}, temp);
        EXPECT_EQ(bad.status, 2) << count;
        EXPECT_FALSE(fs::exists(temp / "other")) << count;
    }
    // The count is valid here; what is wrong is a truth folder lying inside the library, where its
    // lists would mix with the music.
    const Result inside =
        RunProgram({kGenerator, "--truth", (library / "t").string(), "10", library}, temp);
    EXPECT_EQ(inside.status, 2) << inside.output;

    const Result help = RunProgram({kGenerator, "--help"}, temp);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: veskal-generate"), std::string::npos);
}

}  // namespace
