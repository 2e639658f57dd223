// veskal-generate: writes a library of small tagged MP3 files and the answers that the
// benchmark searches must give on it.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "GroundTruth.h"
#include "Id3Tag.h"
#include "Library.h"
#include "SilentMpeg.h"
#include "TreeWriter.h"

namespace fs = std::filesystem;
using veskal::bench::Album;
using veskal::bench::GroundTruth;
using veskal::bench::Id3Tag;
using veskal::bench::Library;
using veskal::bench::PendingFile;
using veskal::bench::TreeWriter;

namespace {

constexpr const char* kUsage =
    "usage: veskal-generate [OPTIONS] COUNT DIR\n"
    "\n"
    "Writes COUNT small MP3 files with ID3v2.4 tags (title, artist, album, date, genre,\n"
    "comment, track) in Artist/Album folders under DIR, with a few covers, notes and\n"
    "playlists beside them, and the answers of the benchmark searches as ground truth:\n"
    "  artist-beat.txt  artist contains \"beat\" (any case)\n"
    "  year-1990s.txt   year 1990 to 1999\n"
    "  name-mp3.txt     file name ends with \".mp3\" (any case)\n"
    "each a sorted list of absolute paths, one a line. The same seed and COUNT give the\n"
    "same files. DIR must not exist or be empty.\n"
    "\n"
    "options:\n"
    "  --seed N     the seed of the library (default 1)\n"
    "  --truth DIR  where the ground truth goes (default: DIR.truth beside DIR)\n"
    "  --jobs N     threads writing files (default: the number of CPUs, at most 8)\n"
    "  --quiet      no progress line\n"
    "  --help       this text\n";

// Each track carries 6 * 417 = 2502 bytes of audio after its tag.
constexpr int kSilentFrames = 6;
// Bounds how much is held in memory before it is written. It is checked before each album, so a
// batch may pass it by the rest of its last album.
constexpr std::size_t kBatchFiles = 4096;

// Two fields use their default as "not given": `jobs` 0 is replaced at the end of ParseOptions,
// and an empty `truth` becomes the folder beside the library in main.
struct Options {
    unsigned long long count = 0;
    unsigned long long seed = 1;
    int jobs = 0;
    bool quiet = false;
    std::string dir;
    std::string truth;
};

// Accepts plain decimal digits and nothing else: from_chars takes no leading space or plus sign,
// nor a minus for an unsigned type, and reports a value too large for the type as an error. The
// end check refuses "12x", though `out` already holds 12 by then, so callers must not use it after
// a failure.
bool ParseNumber(std::string_view text, unsigned long long& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Returns 0 to go on, or the exit status to end with.
int ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the argument after the current option and moves `i` onto it, so the loop does not
        // read the value as an option or a positional argument.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "veskal-generate: %s needs a value\n", argv[i]);
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string_view text;
        unsigned long long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Zero already means "go on", so help is told apart by a negative value, which main
            // turns into exit status 0.
            return -1;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--seed") {
            if (!value(text) || !ParseNumber(text, options.seed)) {
                std::fprintf(stderr, "veskal-generate: --seed needs a number\n");
                return 2;
            }
        } else if (arg == "--jobs") {
            if (!value(text) || !ParseNumber(text, number) || number == 0 || number > 256) {
                std::fprintf(stderr, "veskal-generate: --jobs needs a number from 1 to 256\n");
                return 2;
            }
            options.jobs = static_cast<int>(number);
        } else if (arg == "--truth") {
            if (!value(text)) {
                return 2;
            }
            options.truth = std::string(text);
        } else if (arg.starts_with("-") && arg != "-") {
            // A negative COUNT such as -5 ends here too, since it starts with a dash. A lone "-"
            // does not and counts as positional.
            std::fprintf(stderr, "veskal-generate: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!ParseNumber(positional[0], options.count) || options.count == 0) {
        std::fprintf(stderr, "veskal-generate: COUNT must be a positive number, not \"%.*s\"\n",
                     static_cast<int>(positional[0].size()), positional[0].data());
        return 2;
    }
    options.dir = std::string(positional[1]);
    if (options.jobs == 0) {
        // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1,
        // and 64 CPUs become 8.
        options.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    }
    return 0;
}

// An absolute path with no "." or ".." and no trailing slash.
std::string AbsolutePath(const std::string& path) {
    // Works on the text of the path alone, so symbolic links stay unresolved. With /home as the
    // current directory, "music/../lib/" becomes "/home/lib/" and then loses its slash. main
    // relies on that form when it appends ".truth" and compares prefixes; the size check keeps "/"
    // itself.
    std::string out = fs::absolute(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// Creates `dir` if it does not exist; fails on a file, or on a directory that holds anything.
bool PrepareEmptyDir(const std::string& dir, const char* what) {
    std::error_code error;
    // symlink_status does not follow a link, so a dangling one counts as existing and is then
    // refused below as not a directory. A link to an empty directory is accepted.
    if (fs::exists(fs::symlink_status(dir, error))) {
        if (!fs::is_directory(dir, error)) {
            std::fprintf(stderr, "veskal-generate: %s: %s exists and is not a directory\n",
                         dir.c_str(), what);
            return false;
        }
        // A directory that cannot be read is refused as well, with the system's reason added to
        // the message.
        if (!fs::is_empty(dir, error) || error) {
            std::fprintf(stderr, "veskal-generate: %s: %s is not empty%s%s\n", dir.c_str(), what,
                         error ? ": " : "", error ? error.message().c_str() : "");
            return false;
        }
        return true;
    }
    if (!fs::create_directories(dir, error)) {
        std::fprintf(stderr, "veskal-generate: %s: %s\n", dir.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

// Builds the whole file in memory, the tag first and the MPEG frames after it, as ID3v2 expects.
// `audio` is the same block for every track, so it is made once by the caller.
std::string TrackBytes(const veskal::bench::Track& track, const std::vector<std::uint8_t>& audio) {
    Id3Tag tag;
    tag.AddText("TIT2", track.title);
    tag.AddText("TPE1", track.artist);
    tag.AddText("TALB", track.album);
    tag.AddText("TDRC", track.date);
    tag.AddText("TCON", track.genre);
    tag.AddComment(track.comment);
    tag.AddText("TRCK", track.track);
    const std::vector<std::uint8_t> header = tag.Bytes(256);
    std::string bytes(header.begin(), header.end());
    bytes.append(audio.begin(), audio.end());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != 0) {
        return status < 0 ? 0 : status;
    }
    const std::string root = AbsolutePath(options.dir);
    const std::string truthDir =
        AbsolutePath(options.truth.empty() ? root + ".truth" : options.truth);
    // The slash keeps a sibling apart from a child: for /m/lib the default /m/lib.truth passes,
    // while /m/lib/truth is refused. The test comes before either folder is created, so a refusal
    // leaves the disk as it was.
    if (truthDir == root || truthDir.starts_with(root + "/")) {
        std::fprintf(stderr,
                     "veskal-generate: %s: the ground truth must not be inside the library\n",
                     truthDir.c_str());
        return 2;
    }
    if (!PrepareEmptyDir(root, "the library folder") ||
        !PrepareEmptyDir(truthDir, "the ground truth folder")) {
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    // The progress line redraws itself with a carriage return, which only makes sense on a
    // terminal.
    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    const std::vector<std::uint8_t> audio = veskal::bench::SilentMpegFrames(kSilentFrames);
    Library library(options.seed);
    GroundTruth truth(root);
    TreeWriter writer(root, options.jobs);
    unsigned long long tracks = 0;
    unsigned long long others = 0;
    unsigned long long folders = 0;
    std::vector<std::string> dirs;
    std::vector<PendingFile> files;
    // Each turn of the outer loop gathers one batch of whole albums and writes it. It ends because
    // an album has at least one track.
    while (tracks < options.count) {
        dirs.clear();
        files.clear();
        while (tracks < options.count && files.size() < kBatchFiles) {
            // The last album is cut to what is still wanted: with COUNT 12 and 10 tracks made, it
            // gets at most 2. The cap of 1000 also keeps the cast to int in range.
            const auto room = std::min<unsigned long long>(options.count - tracks, 1000);
            Album album = library.NextAlbum(static_cast<int>(room));
            dirs.push_back(album.relativeDir);
            for (const auto& track : album.tracks) {
                truth.Add(track);
                files.push_back({track.relativePath, TrackBytes(track, audio)});
            }
            for (auto& other : album.others) {
                // The file has to be added to the ground truth while its contents are still there,
                // since the next line moves them out.
                truth.Add(other);
                files.push_back({other.relativePath, std::move(other.contents)});
            }
            // Only tracks count towards COUNT. Covers, notes and playlists come on top, though
            // they do fill the batch.
            tracks += album.tracks.size();
            others += album.others.size();
        }
        folders += dirs.size();
        if (std::string error = writer.Write(dirs, files); !error.empty()) {
            // The leading newline leaves the unfinished progress line, so the message starts on a
            // line of its own.
            std::fprintf(stderr, "%sveskal-generate: %s\n", progress ? "\n" : "", error.c_str());
            return 1;
        }
        if (progress) {
            std::fprintf(stderr, "\rveskal-generate: %llu of %llu files", tracks, options.count);
        }
    }
    if (progress) {
        std::fputc('\n', stderr);
    }
    // The answers are written last, so they appear only when every batch has been written without
    // an error.
    if (std::string error = truth.Write(truthDir); !error.empty()) {
        std::fprintf(stderr, "veskal-generate: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "veskal-generate: %llu MP3 files and %llu other files in %llu album folders under %s "
        "(%.1f MB, %.2f s)\n"
        "veskal-generate: ground truth in %s: artist-beat %zu, year-1990s %zu, name-mp3 %zu\n",
        tracks, others, folders, root.c_str(), static_cast<double>(writer.BytesWritten()) / 1e6,
        seconds, truthDir.c_str(), truth.ArtistMatches(), truth.YearMatches(), truth.NameMatches());
    return 0;
}
