// The folders `ostrell watch` cannot watch once the system's inotify watches run out, kept
// current by reading them on a timer instead, cheapest first and at a bounded cost a pass:
// every pass takes each folder's modification time (one stat a folder), which tells of files
// and folders made, removed or renamed in it; and a slice of the folders, a tenth of them a
// pass, is read whole (each file's size and modification time), which tells of files
// rewritten in place, which leave their folder's time as it was. A change in a polled folder
// so reaches the index within one interval when files come or go, and within ten intervals
// (a round) when a file is rewritten.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrell {

class FolderPoller {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kDefaultInterval{30000};
    static constexpr std::size_t kPassesARound = 10;

    explicit FolderPoller(std::chrono::milliseconds interval = kDefaultInterval);

    // Polls the folder (not what is below it), from its state as it is now. False when it
    // cannot be read (gone, or not a folder).
    bool Add(const std::string& path);
    // Stops polling the folder and everything below it.
    void ForgetTree(const std::string& path);
    // The folder and everything below it moved.
    void RenameTree(const std::string& from, const std::string& to);

    std::size_t Count() const { return folders_.size(); }
    std::chrono::milliseconds Interval() const { return interval_; }
    // The poll() timeout until the next pass: -1 while no folder is polled.
    int MillisecondsToNextPass() const;
    bool Due() const { return !folders_.empty() && Clock::now() >= next_; }

    struct Changes {
        // Folders whose files or subfolders changed: to be walked again.
        std::vector<std::string> changed;
        // Folders that are gone, or no longer folders: their entries to be removed.
        std::vector<std::string> gone;
        // Subfolders found in changed folders that are not polled yet: to be watched, or
        // polled when no watch is left.
        std::vector<std::string> found;
        bool Empty() const { return changed.empty() && gone.empty() && found.empty(); }
    };
    // One pass, and the next one set an interval from now.
    Changes Pass();

private:
    struct Folder {
        std::int64_t seconds = 0;  // the folder's modification time
        std::int64_t nanoseconds = 0;
        std::uint64_t inode = 0;
        std::uint64_t contents = 0;  // the digest of its entries, sizes and times
    };
    // The folder's digest and its subfolders; false when it cannot be read.
    static bool Read(const std::string& path, std::uint64_t* contents,
                     std::vector<std::string>* subfolders);
    void Reread(const std::string& path, Folder& folder, Changes& changes);

    std::chrono::milliseconds interval_;
    Clock::time_point next_;
    // By path: a folder and everything below it are neighbours, and the slice a pass reads
    // whole goes on where the last one ended.
    std::map<std::string, Folder> folders_;
    std::string sliceFrom_;
};

}  // namespace ostrell
