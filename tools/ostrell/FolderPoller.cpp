/*
 * Finds changes in folders by polling. For each folder given to Add it remembers the modification
 * time, the inode and a digest of the entries, and Pass compares these with the disk. A folder's
 * time does not move when a file inside is rewritten in place, so Pass also rereads a rotating
 * share of the folders whatever their time says. The caller waits for MillisecondsToNextPass,
 * calls Pass and acts on the result; subfolders reported as found are watched only once they are
 * added too.
 */
#include "ostrell/FolderPoller.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace ostrell {
namespace {

// The slash test keeps siblings apart: "/music/ab" starts with "/music/a" but is not below it.
bool Below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
}

// Spreads each input bit over the whole word, so that small differences in size, time or inode
// still show after the digests are added up. Different inputs give different results.
std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

// The cast keeps bytes above 127 from being sign-extended, so the hash does not depend on whether
// char is signed.
std::uint64_t HashOf(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

FolderPoller::FolderPoller(std::chrono::milliseconds interval)
    : interval_(interval), next_(Clock::now() + interval) {}

// Sets *contents only on success. Subfolders are appended to the list, not put in its place.
bool FolderPoller::Read(const std::string& path, std::uint64_t* contents,
                        std::vector<std::string>* subfolders) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), &closedir);
    if (!dir) {
        return false;
    }
    // A sum of each entry's digest: the order the folder lists its entries in plays no part.
    std::uint64_t sum = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // Asks relative to the open folder, so the answer belongs to the folder being read even if
        // its path is renamed meanwhile. Links are not followed: a link to a folder counts as a
        // plain entry, which keeps link loops out of the subfolders.
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile: the next pass sees the folder's new time
        }
        if (S_ISDIR(info.st_mode)) {
            subfolders->push_back(path == "/" ? "/" + std::string(name)
                                              : path + "/" + std::string(name));
            // A subfolder by its name alone: what changes inside it is its own to tell.
            sum += Mix(HashOf(name) ^ Mix(info.st_ino));
            continue;
        }
        // A file rewritten, renamed or replaced gets another digest. The time goes in as
        // nanoseconds: 2 s and 5 ns become 2000000005. The sum may wrap, which is harmless for
        // unsigned numbers.
        sum += Mix(HashOf(name) ^ Mix(static_cast<std::uint64_t>(info.st_size)) ^
                   Mix(static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000ULL +
                       static_cast<std::uint64_t>(info.st_mtim.tv_nsec)) ^
                   Mix(info.st_ino));
    }
    *contents = sum;
    return true;
}

// Adding a known folder again replaces its state, so changes up to now are no longer reported for
// it. A link to a folder is refused.
bool FolderPoller::Add(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    Folder folder;
    // The time is taken before the entries are read: a change in between leaves an older time
    // here, and the next pass rereads the folder.
    folder.seconds = info.st_mtim.tv_sec;
    folder.nanoseconds = info.st_mtim.tv_nsec;
    folder.inode = info.st_ino;
    std::vector<std::string> subfolders;
    if (!Read(path, &folder.contents, &subfolders)) {
        return false;
    }
    // While nothing was watched next_ may have long passed; the first folder gets a full interval.
    if (folders_.empty()) {
        next_ = Clock::now() + interval_;
    }
    folders_[path] = folder;
    return true;
}

void FolderPoller::ForgetTree(const std::string& path) {
    // Paths sharing the prefix lie together in the sorted map, but "/a-b" sorts between "/a" and
    // "/a/x", so a sibling is stepped over instead of ending the walk.
    for (auto it = folders_.lower_bound(path);
         it != folders_.end() && it->first.compare(0, path.size(), path) == 0;) {
        it = Below(it->first, path) ? folders_.erase(it) : std::next(it);
    }
}

void FolderPoller::RenameTree(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, Folder>> moved;
    for (auto it = folders_.lower_bound(from);
         it != folders_.end() && it->first.compare(0, from.size(), from) == 0;) {
        if (Below(it->first, from)) {
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
    // Inserted only after the walk, so that it meets none of the new paths. The remembered state
    // moves along, and an entry already at the new path is overwritten.
    for (auto& [path, folder] : moved) {
        folders_[path] = folder;
    }
}

int FolderPoller::MillisecondsToNextPass() const {
    if (folders_.empty()) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - Clock::now());
    // The cast cuts fractions off, so one is added: 12.7 ms left gives 13, and the wait does not
    // end early. Less than 1 ms gives 0.
    return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void FolderPoller::Reread(const std::string& path, Folder& folder, Changes& changes) {
    std::vector<std::string> subfolders;
    std::uint64_t contents = 0;
    if (!Read(path, &contents, &subfolders)) {
        return;  // gone since its stat: the next pass removes it
    }
    if (contents != folder.contents) {
        folder.contents = contents;
        changes.changed.push_back(path);
    }
    for (std::string& subfolder : subfolders) {
        // An unknown subfolder is reported at each reread until it is added, possibly twice in one
        // pass.
        if (folders_.count(subfolder) == 0) {
            changes.found.push_back(std::move(subfolder));
        }
    }
}

FolderPoller::Changes FolderPoller::Pass() {
    Changes changes;
    // Cheapest first: a stat of every folder.
    for (auto it = folders_.begin(); it != folders_.end();) {
        struct stat info {};
        if (lstat(it->first.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            changes.gone.push_back(it->first);
            it = folders_.erase(it);
            continue;
        }
        Folder& folder = it->second;
        // Tests for a different time, not a later one, since a folder's time can also be set back.
        if (info.st_mtim.tv_sec != folder.seconds || info.st_mtim.tv_nsec != folder.nanoseconds ||
            info.st_ino != folder.inode) {
            folder.seconds = info.st_mtim.tv_sec;
            folder.nanoseconds = info.st_mtim.tv_nsec;
            folder.inode = info.st_ino;
            Reread(it->first, folder, changes);
        }
        ++it;
    }
    // Then a slice read whole, going on where the last pass ended.
    const std::size_t slice = (folders_.size() + kPassesARound - 1) / kPassesARound;
    // The share is rounded up: were kPassesARound 4, 10 folders would give (10 + 3) / 4 = 3 a
    // pass. The place is kept as a path, not an iterator, so it survives the removal of that
    // folder.
    auto it = folders_.upper_bound(sliceFrom_);
    for (std::size_t done = 0; done < slice && !folders_.empty(); ++done) {
        if (it == folders_.end()) {
            it = folders_.begin();
        }
        Reread(it->first, it->second, changes);
        sliceFrom_ = it->first;
        ++it;
    }
    // Counted from the end of the pass, so a slow one is still followed by a full interval.
    next_ = Clock::now() + interval_;
    return changes;
}

}  // namespace ostrell
