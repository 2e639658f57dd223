#include "delivery/PlaylistWriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "delivery/PlayerTable.h"
#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "platform/app/Alert.h"
#include "platform/storage/files/AtomicFile.h"
#include "platform/storage/files/Entry.h"
#include "platform/storage/files/File.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"

namespace delivery {

namespace {

// The path of each reference, in the list's order, or nothing for one that names no entry
// any more. Checking that each entry is there is what a long playlist costs (a stat per
// file, most of its time), so a long list is checked on a few threads at once; the lines
// are still written one after another, in order. A list the search has just checked
// (RefList::AllFound) is written without this.
std::vector<std::optional<std::string>> PathsOf(const RefList& refs) {
    std::vector<std::optional<std::string>> paths(refs.Count());
    const auto resolve = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            BEntry entry;
            if (entry.SetTo(&refs.At(i), false) == B_OK) {
                BPath path(&entry);
                paths[i] = path.Path() != nullptr ? path.Path() : "";
            }
        }
    };
    constexpr std::size_t kPerThread = 4096;
    const std::size_t threads =
        std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()),
                               (paths.size() + kPerThread - 1) / kPerThread});
    if (threads <= 1) {
        resolve(0, paths.size());
        return paths;
    }
    std::vector<std::thread> workers;
    const std::size_t share = (paths.size() + threads - 1) / threads;
    for (std::size_t begin = 0; begin < paths.size(); begin += share) {
        workers.emplace_back(resolve, begin, std::min(paths.size(), begin + share));
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return paths;
}

// One pass over the bytes: find_first_of looks each byte up in the set with a call of its
// own, which at a million paths is most of what writing the playlist costs.
bool HoldsLineBreak(std::string_view path) {
    return std::any_of(path.begin(), path.end(), [](char c) { return c == '\n' || c == '\r'; });
}

// Writes the lines of the playlist at the end of the file. A hundred thousand paths written
// one write each take longer than the user should wait, so whole lines are collected and
// written in large pieces. The reports stay those of writing each path and each line feed
// on its own: a piece that does not go in whole is taken apart at the line where it
// stopped, that line is finished (or written) piece by piece, and from then on every path
// and line feed is written, and reported, by itself.
class LineWriter {
public:
    explicit LineWriter(BFile& file) : file_(file) {}
    ~LineWriter() { Flush(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void Add(const std::string& path) { Add(path, {}, {}); }

    // The path made of a folder and a name, without a string of its own for it.
    void Add(const entry_ref& ref) {
        if (ref.name.empty()) {
            return;
        }
        Add(ref.directory_path == "/" ? std::string_view() : ref.directory_path, "/", ref.name);
    }

    // Whether a write fell short or failed: the file then lacks part of the list.
    // Whether a write fell short or failed: the file then lacks part of the list.
    bool Failed() const { return failed_; }
    // Why: the first error a write answered; a write that fell short without one found the
    // disk full.
    status_t Error() const { return !failed_ ? B_OK : error_ != B_OK ? error_ : B_DEVICE_FULL; }

    void Flush() {
        if (buffer_.empty()) {
            return;
        }
        file_.Seek(0, SEEK_FROM_END);
        const ssize_t written = file_.Write(buffer_.data(), buffer_.size());
        if (written != static_cast<ssize_t>(buffer_.size())) {
            Fail(written);
            TakeApart(written > 0 ? static_cast<std::size_t>(written) : 0);
            direct_ = true;
        } else {
            StartWriteBack(buffer_.size());
        }
        buffer_.clear();
        lengths_.clear();
    }

private:
    static constexpr std::size_t kPieceSize = 64 * 1024;
    static constexpr off_t kWriteBackSize = 8 * 1024 * 1024;

    // The finished file is flushed to the disk before it takes its name; a long list sent
    // on its way to the disk while the rest is written leaves that flush less to wait for.
    void StartWriteBack(std::size_t bytes) {
        unsent_ += static_cast<off_t>(bytes);
        if (unsent_ >= kWriteBackSize) {
            sync_file_range(file_.Descriptor(), sent_, unsent_, SYNC_FILE_RANGE_WRITE);
            sent_ += unsent_;
            unsent_ = 0;
        }
    }

    // One line: the three pieces of its path one after another.
    void Add(std::string_view first, std::string_view second, std::string_view third) {
        if (HoldsLineBreak(first) || HoldsLineBreak(third)) {
            // A line break would make two entries of one path; the player would open what
            // the second names.
            Flush();
            diag::ErrorCheck("file.Write(path) ", B_BAD_VALUE);
            return;
        }
        if (direct_) {
            std::string path(first);
            path += second;
            path += third;
            WritePath(path.data(), path.size());
            return;
        }
        const std::size_t before = buffer_.size();
        buffer_ += first;
        buffer_ += second;
        buffer_ += third;
        lengths_.push_back(buffer_.size() - before);
        buffer_ += '\n';
        if (buffer_.size() >= kPieceSize) {
            Flush();
        }
    }

    // The first `done` bytes of the buffer are in the file.
    void TakeApart(std::size_t done) {
        std::size_t offset = 0;
        for (const std::size_t length : lengths_) {
            const std::size_t end = offset + length + 1;
            if (end <= done) {
                offset = end;  // the whole line went in
                continue;
            }
            if (done > offset) {
                // This line's path went in part of the way, or whole but without its line
                // feed: that is what writing the path alone would have answered.
                const std::size_t pathDone = std::min(done - offset, length);
                if (pathDone != length) {
                    FinishPath(buffer_.data() + offset, length, pathDone);
                }
                WriteNewline();
            } else {
                WritePath(buffer_.data() + offset, length);
            }
            offset = end;
        }
    }

    void WritePath(const char* path, std::size_t length) {
        file_.Seek(0, SEEK_FROM_END);
        const ssize_t written = file_.Write(path, length);
        if (written < 0) {
            Fail(written);
            diag::ErrorCheck("file.Write(path) ", static_cast<status_t>(written));
        } else if (static_cast<std::size_t>(written) != length) {
            FinishPath(path, length, static_cast<std::size_t>(written));
        }
        WriteNewline();
    }

    // A write put in the first `done` bytes of the path and stopped. The count says nothing
    // of why: writing the rest says that (the disk is full, the file too large), unless the
    // rest goes in after all and the line is whole.
    void FinishPath(const char* path, std::size_t length, std::size_t done) {
        file_.Seek(0, SEEK_FROM_END);
        const ssize_t rest = file_.Write(path + done, length - done);
        if (rest == static_cast<ssize_t>(length - done)) {
            return;
        }
        const status_t reason = rest < 0 ? static_cast<status_t>(rest) : B_DEVICE_FULL;
        failed_ = true;
        if (error_ == B_OK) {
            error_ = reason;
        }
        diag::ShortWrite("file.Write(path) ", done + (rest > 0 ? std::size_t(rest) : 0), length,
                         reason);
    }

    void WriteNewline() {
        const ssize_t written = file_.Write("\n", 1);
        if (written != 1) {
            Fail(written);
            diag::ErrorCheck("file.Write('\\n') ", static_cast<status_t>(written));
        }
    }

    void Fail(ssize_t written) {
        failed_ = true;
        if (written < 0 && error_ == B_OK) {
            error_ = static_cast<status_t>(written);
        }
    }

    BFile& file_;
    status_t error_ = B_OK;
    std::string buffer_;
    std::vector<std::size_t> lengths_;  // the path length of each line in the buffer
    off_t sent_ = 0;                    // the bytes of the lines handed to the disk's write-back
    off_t unsent_ = 0;                  // those written since
    bool direct_ = false;
    bool failed_ = false;
};

}  // namespace

PlaylistKind PlaylistKindFor(const BMessage& command) {
    std::string signature;
    if (command.FindString(kPlayerSignatureField, &signature) == B_OK) {
        if (const PlayerRow* row = PlaylistRowFor(signature)) {
            return {row->playlistName, row->playlistType};
        }
    }
    return {"error", ""};
}

std::string FreePlaylistName(const BDirectory& directory, const std::string& baseName) {
    std::string candidate = baseName;
    for (uint64 counter = 2; directory.Contains(candidate.c_str(), B_ANY_NODE); ++counter) {
        candidate = baseName + " " + std::to_string(counter);
    }
    return candidate;
}

ListResult List(const BMessage& command, RefList& refList) {
    ListResult result;
    if (refList.IsEmpty()) {
        beep();
        return result;
    }
    const std::string desktopPath = TranslatePath(kDesktopPath);
    BDirectory desktop(desktopPath.c_str());
    const PlaylistKind kind = PlaylistKindFor(command);
    std::string name = FreePlaylistName(desktop, kind.baseName);
    result.kind = ListResult::Kind::NotCreated;

    // The list is written beside its name and takes the name only once it is complete: no
    // half playlist is ever on the Desktop, and a name taken meanwhile is never written into.
    AtomicFile file;
    if (const status_t status = file.SetTo(desktopPath + "/" + name,
                                           {.mode = 0666, .replace = AtomicFile::Replace::Never});
        status != B_OK) {
        beep();
        result.status = desktop.InitCheck() != B_OK ? desktop.InitCheck() : status;
        return result;
    }

    bool complete = true;
    const std::size_t files = refList.Count();
    {
        LineWriter lines(file.File());
        if (refList.AllFound()) {
            for (std::size_t i = 0; i < files; ++i) {
                lines.Add(refList.At(i));
            }
        } else {
            for (const std::optional<std::string>& path : PathsOf(refList)) {
                if (path) {
                    lines.Add(*path);
                }
            }
        }
        refList.Clear();
        lines.Flush();
        complete = !lines.Failed();
        result.status = lines.Error();
    }
    file.File().WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, kind.type.c_str(),
                          kind.type.size() + 1);
    if (!complete) {
        file.Cancel();
        beep();
        return result;
    }
    // Another program may take the name between the test and the rename: the next free one.
    constexpr int kNameTries = 100;
    status_t status = file.CommitAs(name);
    for (int attempt = 1; status == B_FILE_EXISTS && attempt < kNameTries; ++attempt) {
        name = FreePlaylistName(desktop, kind.baseName);
        status = file.CommitAs(name);
    }
    if (status != B_OK) {
        file.Cancel();
        beep();
        result.status = status;
        return result;
    }
    result.kind = ListResult::Kind::Written;
    result.status = B_OK;
    result.files = files;
    result.name = name;
    return result;
}

}  // namespace delivery
