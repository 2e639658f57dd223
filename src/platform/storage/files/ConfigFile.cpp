/*
 * Loads hand-written "key = value" text into memory in one pass and answers lookups from that
 * copy. Read finds the default path and hands it to ReadFrom, which resets the object, takes the
 * whole file through ReadWhole and sorts its lines into lines_ and badLines_. Value and Values
 * search lines_, and PathValues builds on Values, so lookups find no keys until a read has
 * succeeded.
 */
#include "platform/storage/files/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/Text.h"

namespace config {

namespace {

// Far beyond any configuration written by hand; a link to /dev/zero or a log file by mistake
// is refused rather than read for ever.
constexpr off_t kMaxSize = 1 << 20;

status_t ReadWhole(const std::string& path, std::string* contents) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the type check
    // below can refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return StatusFromErrno(errno);
    }
    status_t status = B_OK;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        status = StatusFromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
        status = S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_BAD_TYPE;
    } else if (info.st_size > kMaxSize) {
        status = StatusFromErrno(EFBIG);
    }
    char buffer[8192];
    while (status == B_OK) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            status = StatusFromErrno(errno);
        } else if (got == 0) {
            // The limit is checked again while reading because st_size is only a snapshot: a file
            // may grow after fstat. Exactly 1048576 bytes still pass.
            break;
        } else if (contents->size() + size_t(got) > size_t(kMaxSize)) {
            status = StatusFromErrno(EFBIG);
        } else {
            contents->append(buffer, size_t(got));
        }
    }
    close(fd);
    if (status != B_OK) {
        // A failure halfway must not leave the first part of a file to be parsed as if it were
        // whole.
        contents->clear();
    }
    return status;
}

}  // namespace

std::string ConfigFile::DefaultPath() {
    BPath directory;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &directory, false) != B_OK) {
        return "";
    }
    return std::string(directory.Path()) + "/mp3veskal/mp3veskal.conf";
}

status_t ConfigFile::Read() {
    const std::string path = DefaultPath();
    if (path.empty()) {
        *this = ConfigFile();
        return B_ENTRY_NOT_FOUND;
    }
    return ReadFrom(path);
}

status_t ConfigFile::ReadFrom(const std::string& path) {
    *this = ConfigFile();
    path_ = path;
    std::string contents;
    const status_t status = ReadWhole(path, &contents);
    if (status != B_OK) {
        return status;
    }
    size_t start = 0;
    for (int number = 1; start < contents.size(); number++) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        const std::string line(text::Trim(contents.substr(start, end - start), text::kLineBlanks));
        // For a last line without a newline this steps past the end of the contents, which ends
        // the loop.
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first "=" divides the line: "a = b = c" gives key "a" and value "b = c". A line
        // without "=" and one like "= x" both give an empty key and count as bad.
        const size_t equals = line.find('=');
        const std::string key =
            equals == std::string::npos
                ? ""
                : std::string(text::Trim(line.substr(0, equals), text::kLineBlanks));
        if (key.empty()) {
            badLines_.push_back(number);
            continue;
        }
        lines_.push_back(
            {key, std::string(text::Trim(line.substr(equals + 1), text::kLineBlanks))});
    }
    return B_OK;
}

std::string ConfigFile::Value(const std::string& key, const std::string& fallback) const {
    // Searched from the back so that the last line wins. A key with an empty value counts as
    // found, so the fallback is not used for it.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->key == key) {
            return line->value;
        }
    }
    return fallback;
}

std::vector<std::string> ConfigFile::Values(const std::string& key) const {
    std::vector<std::string> values;
    for (const Line& line : lines_) {
        if (line.key == key) {
            values.push_back(line.value);
        }
    }
    return values;
}

std::vector<std::string> ConfigFile::PathValues(const std::string& key) const {
    BPath home;
    const bool known = find_directory(B_USER_DIRECTORY, &home, false) == B_OK;
    std::vector<std::string> paths;
    for (std::string path : Values(key)) {
        if (path.empty()) {
            continue;
        }
        // With home /home/u, "~" becomes "/home/u" and "~/x" becomes "/home/u/x"; "~bob/x" stays
        // as written, as does every "~" when the home folder cannot be found.
        if (known && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
            path = std::string(home.Path()) + path.substr(1);
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace config
