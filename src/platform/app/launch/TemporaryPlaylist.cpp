/*
 * Writes a list of entries to a newly named M3U file, deletes that file after a program has read
 * it, and encodes paths as file URIs. A write makes the directory, sweeps out old lists, streams
 * the entries into an AtomicFile and commits it under its final name. The caller gets the path
 * only on success and may then pass it to WatchUntilRead, which gives an inotify descriptor to a
 * detached thread. What the watch leaves behind falls to the sweep of a later write, which knows
 * the files by their prefix and ending.
 */
#include "platform/app/launch/TemporaryPlaylist.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/storage/files/AtomicFile.h"
#include "platform/storage/files/BaseDirectories.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace launch {

namespace {

constexpr const char* kPrefix = "launch-";
constexpr const char* kSuffix = ".m3u";

// Makes one level after another: for "/a/b" it tries "/a", then "/a/b". The search starts at 1 so
// that the leading slash yields no empty part, and the round that finds no further slash takes the
// whole path. A level that exists already is no error.
status_t MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return StatusFromErrno(errno);
        }
        if (slash == std::string::npos) {
            return B_OK;
        }
    }
}

// When this run started: a playlist older than that was written for a player of an earlier
// run, which has had its chance to read it.
const time_t kRunStarted = time(nullptr);

void RemoveOldPlaylists(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return;
    }
    // Only the first sweep that gets the directory open uses the start of the run as its cutoff;
    // later ones use a day ago. With a start at 12:00, a first write at 12:05 removes a list of
    // 11:59, while the next write spares one of 12:01.
    static std::once_flag firstWrite;
    time_t dayAgo = time(nullptr) - 24 * 60 * 60;
    std::call_once(firstWrite, [&dayAgo] { dayAgo = kRunStarted; });
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        // The lists, and the temporaries of lists whose writing was cut short.
        const bool list = name.rfind(kPrefix, 0) == 0 && name.ends_with(kSuffix);
        const bool temporary =
            name.rfind(std::string(".") + kPrefix, 0) == 0 && name.ends_with(".tmp");
        if (!list && !temporary) {
            continue;
        }
        struct stat info;
        // A symbolic link is judged as itself, so it fails the regular file test and stays. A file
        // dated in the very second of the cutoff stays too.
        if (fstatat(dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime < dayAgo) {
            unlinkat(dirfd(listing), item->d_name, 0);
        }
    }
    closedir(listing);
}

bool Unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~' || byte == '/';
}

// How long a playlist is watched for its reader before it is left to the next run.
constexpr int kWatchMilliseconds = 10 * 60 * 1000;

// Owns the descriptor and closes it however the loop ends. The path is a copy, since the thread
// outlives the call that started it.
void WatchFile(int inotify, std::string path) {
    // Kept across rounds, because the access and the close may arrive in different reads of the
    // queue.
    bool read = false;
    const auto deadline = time(nullptr) + kWatchMilliseconds / 1000;
    alignas(inotify_event) char buffer[4096];
    while (time(nullptr) < deadline) {
        pollfd ready{inotify, POLLIN, 0};
        // Wakes at least once a second, so the deadline is checked even when nothing happens to
        // the file. A timeout and an interrupting signal both just start the next round.
        const int polled = poll(&ready, 1, 1000);
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t length = ::read(inotify, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        bool closed = false;
        bool gone = false;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            read = read || (event->mask & IN_ACCESS) != 0;
            // A close counts only after an access: a program that opens the file and closes it
            // without reading does not get it deleted.
            closed = closed || (read && (event->mask & IN_CLOSE_NOWRITE) != 0);
            gone = gone || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
            // Events vary in size: the fixed part is followed by `len` bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (closed) {
            unlink(path.c_str());
            break;
        }
        if (gone) {
            break;
        }
    }
    close(inotify);
}

}  // namespace

// Appends the encoded path alone, without the scheme, which FileUri puts in front. A space (0x20)
// becomes "%20": the high four bits pick '2', the low four '0'.
void AppendFileUri(const char* path, size_t length, std::string* uri) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; i++) {
        // Unsigned, as a byte above 0x7F in a signed char would be negative and index outside
        // kHex.
        const auto byte = static_cast<unsigned char>(path[i]);
        if (Unreserved(byte)) {
            *uri += path[i];
        } else {
            *uri += '%';
            *uri += kHex[byte >> 4];
            *uri += kHex[byte & 0xF];
        }
    }
}

// Counts without building the string and must follow the same rule as AppendFileUri. For "/a b" it
// is 7 for the scheme, 1 + 1 + 3 + 1 for the path, 13 in all.
size_t FileUriLength(const char* path, size_t length) {
    size_t total = std::string("file://").size();
    for (size_t i = 0; i < length; i++) {
        total += Unreserved(static_cast<unsigned char>(path[i])) ? 1 : 3;
    }
    return total;
}

std::string FileUri(const std::string& path) {
    std::string uri = "file://";
    AppendFileUri(path.data(), path.size(), &uri);
    return uri;
}

// The watch reports only what happens after it is added, so it has to be in place before the
// reader gets to the file.
void WatchUntilRead(const std::string& path) {
    const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) {
        return;
    }
    if (inotify_add_watch(inotify, path.c_str(),
                          IN_ACCESS | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(inotify);
        return;
    }
    try {
        // From here the descriptor belongs to WatchFile; it is closed below only if the thread
        // could not be started.
        std::thread(WatchFile, inotify, path).detach();
    } catch (...) {
        close(inotify);  // no thread to spare: the next run removes it
    }
}

status_t WriteTemporaryPlaylist(const std::vector<std::string>& entries, std::string* path) {
    return WriteTemporaryPlaylist(
        entries.size(),
        [&entries](size_t i, std::string* line) {
            *line += entries[i];
            return true;
        },
        path);
}

status_t WriteTemporaryPlaylist(size_t count,
                                const std::function<bool(size_t, std::string*)>& appendEntry,
                                std::string* path) {
    const std::string dir = basedir::CacheHome() + "/mp3veskal/launch";
    status_t status = MakeDirectories(dir);
    if (status != B_OK) {
        return status;
    }
    RemoveOldPlaylists(dir);
    // The player is handed the name only once the list is there whole, under a name nobody
    // could have guessed or taken before.
    const auto newName = [] { return std::string(kPrefix) + RandomName(10) + kSuffix; };
    // Not flushed to the disk: the list is read at once, and useless after a restart.
    AtomicFile file;
    status = file.SetTo(dir + "/" + newName(),
                        {.mode = 0600, .replace = AtomicFile::Replace::Never, .durable = false});
    if (status != B_OK) {
        return status;
    }
    // Written a megabyte at a time: a million entries never sit in memory at once.
    constexpr size_t kChunk = 1 << 20;
    std::string text = "#EXTM3U\n";
    // The text is written out once it has reached a chunk, so the last entry may run past it; the
    // spare room saves a reallocation for entries of ordinary length.
    text.reserve(kChunk + 4096);
    for (size_t i = 0; i < count && status == B_OK; i++) {
        // A refused entry gets no line break, so the callback must append nothing when it returns
        // false, or its text would run into the next entry.
        if (appendEntry(i, &text)) {
            text += '\n';
        }
        if (text.size() >= kChunk) {
            status = file.Write(text.data(), text.size());
            text.clear();
        }
    }
    if (status == B_OK) {
        // Writes what is left below a full chunk; with no entries that is the header line alone.
        status = file.Write(text.data(), text.size());
    }
    if (status != B_OK) {
        return status;  // the temporary goes with `file`
    }
    // Only a name already taken is worth another try with a fresh one. Any other result ends the
    // loop, and sixteen clashes in a row return B_FILE_EXISTS.
    for (int attempt = 0; attempt < 16; ++attempt) {
        status = file.CommitAs(newName());
        if (status != B_FILE_EXISTS) {
            break;
        }
    }
    if (status != B_OK) {
        return status;
    }
    *path = file.TargetPath();
    return B_OK;
}

}  // namespace launch
