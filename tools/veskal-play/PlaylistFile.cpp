/*
 * Turns a playlist's bytes into entry_refs and picks the player for it. The file is read in blocks
 * and cut at line feeds; each line is checked on disk and lands either among the files or, with
 * its number and the reason, among the skipped. A bad line never fails the read: only a playlist
 * that cannot be opened or read, or is no regular file, does. The player is chosen separately,
 * from the file's type alone.
 */
#include "veskal-play/PlaylistFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app/launch/FileType.h"
#include "platform/storage/files/Entry.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace veskal_play {
namespace {

// Closes the descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Changes the ASCII letters only, so the result does not depend on the locale and other bytes pass
// through as they are.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// Why the line names no file to play, or "" when it names one.
std::string Unplayable(const std::string& line) {
    if (line.empty() || line[0] != '/') {
        return "not an absolute path";
    }
    struct stat info;
    if (::stat(line.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "a folder, not a file";
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (::access(line.c_str(), R_OK) != 0) {
        return std::strerror(errno);
    }
    return "";
}

void TakeLine(const std::string& line, size_t number, Playlist* playlist) {
    // The writer ends every line with a line feed; an empty line is nothing at all.
    if (line.empty()) {
        return;
    }
    const std::string why = Unplayable(line);
    entry_ref ref;
    // The second argument leaves a symbolic link unresolved, so the ref names the link itself,
    // although the checks above followed it to its target.
    if (why.empty() && BEntry(line.c_str(), false).GetRef(&ref) == B_OK) {
        playlist->files.push_back(std::move(ref));
        return;
    }
    playlist->skipped.push_back("line " + std::to_string(number) + ": " + line + ": " +
                                (why.empty() ? "cannot be named" : why));
}

}  // namespace

status_t ReadPlaylist(const std::string& path, Playlist* playlist, std::string* reason) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // Saved first, because building the message may itself change errno.
        const int error = errno;
        *reason = std::string("cannot open it: ") + std::strerror(error);
        return StatusFromErrno(error);
    }
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = S_ISDIR(info.st_mode) ? "a folder, not a playlist" : "not a regular file";
        return B_BAD_VALUE;
    }
    // Filled apart from the caller's playlist, which is replaced only at the end: a read that
    // fails halfway leaves it untouched.
    Playlist result;
    std::string line;
    size_t number = 1;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof(buffer));
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            *reason = std::string("cannot read it: ") + std::strerror(error);
            return StatusFromErrno(error);
        }
        if (got == 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                TakeLine(line, number++, &result);
                line.clear();
            } else {
                // The line outlives the block, so a path split between two reads is joined again.
                line += buffer[i];
            }
        }
    }
    // Takes a last line that has no line feed. After a final line feed the line is empty here, and
    // TakeLine drops it.
    TakeLine(line, number, &result);
    *playlist = std::move(result);
    return B_OK;
}

const delivery::PlayerRow& PlayerOf(const std::string& path) {
    const std::string type = Lower(launch::TypeOfFile(path));
    for (const delivery::PlayerRow& row : delivery::kPlayers) {
        // Both sides are lowered, so the types match whatever their case; rows without a playlist
        // type are passed over.
        if (row.playlistType != nullptr && type == Lower(row.playlistType)) {
            return row;
        }
    }
    return *delivery::PlayerAt(delivery::kDefaultPlayer);
}

}  // namespace veskal_play
