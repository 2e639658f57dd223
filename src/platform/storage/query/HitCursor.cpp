#include "platform/storage/query/HitCursor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/support/Errors.h"
#include "platform/support/UniqueFd.h"
#include "platform/support/WorkerPool.h"

namespace {

std::atomic<uint64_t> foldersRead{0};

// Cold, the check waits on the disk far more than it computes: each folder costs a read or
// two of it, and the more of them are asked for at once, the sooner all are done. Then it runs
// on threads of its own, a few times the cores. Warm, a folder costs a few microseconds and
// starting those threads would cost more than they spare: as many threads as the cores then.
// (How each set of threads is started: DiskPool, WarmPool.)
size_t ThreadsFor(bool waitsOnDisk) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return waitsOnDisk ? std::clamp<size_t>(4 * cores, 8, 48) : std::min<size_t>(cores, 16);
}

// Its threads are started as the stretches want them: a search of a hundred folders cold
// wants a few dozen, not the most a large one does.
WorkerPool& DiskPool() {
    static WorkerPool disk(0);
    return disk;
}

// The threads of a warm check are started beside a search's first stretches, which the
// calling thread checks alone meanwhile: starting a dozen threads costs about what checking a
// few hundred folders does, and would otherwise come first.
class WarmPool {
public:
    static WarmPool& Get() {
        static WarmPool pool;
        return pool;
    }
    ~WarmPool() {
        if (starter_.joinable()) {
            starter_.join();
        }
    }
    void StartSoon() {
        std::call_once(once_, [this] {
            starter_ = std::thread([this] {
                pool_ = std::make_unique<WorkerPool>(ThreadsFor(false) - 1);
                ready_.store(pool_.get(), std::memory_order_release);
            });
        });
    }
    // Null until the threads are there.
    WorkerPool* Ready() const { return ready_.load(std::memory_order_acquire); }

private:
    WarmPool() = default;
    std::once_flag once_;
    std::thread starter_;
    std::unique_ptr<WorkerPool> pool_;
    std::atomic<WorkerPool*> ready_{nullptr};
};

// What a folder's check costs a thread when the folder has to come from the disk; warm,
// the cost is a tenth of it or less.
constexpr auto kDiskFolder = std::chrono::microseconds(40);

class HitCursor final : public QueryCursor {
public:
    HitCursor(std::shared_ptr<const QuerySnapshot> snapshot, Bitmap hits, std::string root,
              dev_t device, dev_t rootDevice)
        : snapshot_(std::move(snapshot)),
          hits_(std::move(hits)),
          root_(std::move(root)),
          device_(device),
          rootDevice_(rootDevice) {
        if (hits_.Count() >= kPoolHits) {
            WarmPool::Get().StartSoon();
        }
    }

    ~HitCursor() override {
        if (ahead_.joinable()) {
            ahead_.join();
        }
    }

    HitCursor(const HitCursor&) = delete;
    HitCursor& operator=(const HitCursor&) = delete;

    status_t Next(entry_ref* ref) override {
        for (;;) {
            if (taken_ == checked_.size() && !CheckMore()) {
                return B_ENTRY_NOT_FOUND;
            }
            const Checked& hit = checked_[taken_++];
            const size_t row = hit.row;
            if (snapshot_->Dropped(row)) {
                continue;
            }
            if (hit.error != 0) {
                if ((hit.error == ENOENT || hit.error == ENOTDIR) && MayDrop(hit.directoryOpened)) {
                    snapshot_cache::Drop(snapshot_, row);
                }
                continue;
            }
            const uint32_t directory = snapshot_->DirectoryOf(row);
            if (directory != pathDirectory_) {
                pathDirectory_ = directory;
                directoryPath_ = DirectoryPath(directory);
            }
            *ref = entry_ref(device_, hit.directoryInode, std::string(snapshot_->Name(row)),
                             directoryPath_);
            current_ = row;
            return B_OK;
        }
    }

    status_t IndexedValue(std::string_view attribute, predicate::Value* value) const override {
        if (current_ == kNoRow) {
            return B_NO_INIT;
        }
        return snapshot_->Value(current_, attribute, value);
    }

    status_t IndexType(std::string_view attribute, type_code* type) const override {
        return snapshot_->Indexed(attribute, type) ? B_OK : B_BAD_INDEX;
    }

private:
    // A hit and what the existence check found of it.
    struct Checked {
        size_t row;
        int error;  // 0 when the file is there
        bool directoryOpened;
        ino_t directoryInode;
    };

    static constexpr size_t kMostChecked = 16384;
    static constexpr size_t kLeastFoldersWarm = 128;
    static constexpr size_t kLeastFoldersCold = 4;
    // Hits enough to start the warm check's threads for: a few hundred folders.
    static constexpr size_t kPoolHits = 2048;
    static constexpr size_t kNoRow = SIZE_MAX;

    std::string DirectoryPath(uint32_t directory) const {
        std::string path;
        AppendDirectoryPath(directory, &path);
        return path;
    }

    void AppendDirectoryPath(uint32_t directory, std::string* path) const {
        path->append(root_);
        const std::string_view relative = snapshot_->Directory(directory);
        if (!relative.empty()) {
            if (root_ != "/") {
                *path += '/';
            }
            path->append(relative);
        }
    }

    // The existence check of a run of hits, in path order. The hits of one directory come
    // together: the directory is opened once, which spares the kernel the walk of the whole
    // path for each hit, and a name is looked up in it with an lstat, or, where many of the
    // directory's entries are hits, found in one reading of the directory.
    void CheckRun(Checked* hits, size_t count) const {
        std::string name;
        std::string path;
        DirectoryNames listing;
        for (size_t first = 0; first < count;) {
            const uint32_t directory = snapshot_->DirectoryOf(hits[first].row);
            size_t end = first + 1;
            while (end < count && snapshot_->DirectoryOf(hits[end].row) == directory) {
                ++end;
            }
            path.clear();
            AppendDirectoryPath(directory, &path);
            CheckDirectory(directory, path, hits + first, end - first, &name, &listing);
            first = end;
        }
    }

    // The names a directory holds, sorted by their bytes.
    struct DirectoryNames {
        std::string text;
        std::vector<std::pair<uint32_t, uint32_t>> names;  // offset and length in text
        std::vector<char> buffer;

        std::string_view At(size_t i) const {
            return std::string_view(text).substr(names[i].first, names[i].second);
        }

        // One reading, as much as the buffer holds: a name of a larger folder that it
        // leaves out is looked up instead.
        bool Read(int fd) {
            text.clear();
            names.clear();
            buffer.resize(32 * 1024);
            const long got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (got <= 0) {
                return false;
            }
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
                const std::string_view entryName(entry->d_name);
                names.emplace_back(uint32_t(text.size()), uint32_t(entryName.size()));
                text.append(entryName);
                at += entry->d_reclen;
            }
            std::sort(names.begin(), names.end(), [this](const auto& a, const auto& b) {
                return std::string_view(text).substr(a.first, a.second) <
                       std::string_view(text).substr(b.first, b.second);
            });
            return true;
        }
    };

    // Reading a directory costs about what a few lookups do, and grows with its size: it is
    // read where the hits in it are at least a few, and a good share of what it holds.
    static bool WorthReading(size_t hits, off_t directorySize) {
        constexpr size_t kLeastHits = 4;
        constexpr off_t kBytesAHit = 1024;
        return hits >= kLeastHits && directorySize <= off_t(hits) * kBytesAHit;
    }

    // Whether the folder is as it was when ostrell read it, its stamp says (see
    // IndexStore::SetFolderStamps): the same folder (device and inode), on the volume's own
    // device (not a mount over it), its change time the one it had then, so that nothing has
    // been added to it, removed from it or renamed in it since; and searchable by this user,
    // as a lookup of a name in it needs. Then every entry the snapshot lists in it is there.
    bool Unchanged(uint32_t directory, const std::string& path, ino_t* inode) const {
        QuerySnapshot::Stamp stamp{};
        if (!snapshot_->StampOf(directory, &stamp)) {
            return false;
        }
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_dev != rootDevice_ || int64_t(info.st_dev) != stamp.device ||
            int64_t(info.st_ino) != stamp.inode ||
            int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec != stamp.changed) {
            return false;
        }
        *inode = info.st_ino;
        // The owner's search right is the owner's bit alone (an ACL never narrows it), and a
        // change of either moves the change time: the stamp stands for it. Anyone else is
        // asked of the kernel, groups and ACLs counted.
        if (info.st_uid == euid_ && (info.st_mode & S_IXUSR) != 0) {
            return true;
        }
        return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
    }

    void CheckDirectory(uint32_t directory, const std::string& path, Checked* hits, size_t count,
                        std::string* name, DirectoryNames* listing) const {
        if (ino_t inode = 0; Unchanged(directory, path, &inode)) {
            for (size_t i = 0; i < count; ++i) {
                hits[i] = {hits[i].row, 0, true, inode};
            }
            return;
        }
        foldersRead.fetch_add(1, std::memory_order_relaxed);
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            // A folder that can be searched but not read: its names are looked up one by one.
            fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        const UniqueFd owner(fd);
        struct stat info {};
        const bool opened = fd >= 0 && fstat(fd, &info) == 0;
        const ino_t inode = opened ? info.st_ino : 0;
        for (size_t i = 0; i < count; ++i) {
            hits[i].directoryOpened = fd >= 0;
            hits[i].directoryInode = inode;
            hits[i].error = fd < 0 ? ENOENT : -1;
        }
        if (fd < 0) {
            return;
        }
        const auto lookUp = [&](Checked& hit) {
            name->assign(snapshot_->Name(hit.row));
            struct stat entry {};
            hit.error = fstatat(fd, name->c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
        };
        // The first name is always looked up: that it is found shows that the folder can be
        // searched, so that a name it lists is one a lookup would find.
        lookUp(hits[0]);
        if (opened && hits[0].error == 0 && WorthReading(count, info.st_size) &&
            listing->Read(fd)) {
            // The hits are in the order of their names' bytes, as the listing is now.
            size_t at = 0;
            for (size_t i = 1; i < count; ++i) {
                const std::string_view wanted = snapshot_->Name(hits[i].row);
                while (at < listing->names.size() && listing->At(at) < wanted) {
                    ++at;
                }
                if (at < listing->names.size() && listing->At(at) == wanted) {
                    hits[i].error = 0;
                }
            }
        }
        // What the listing did not settle (a name it lacks is looked up, which gives the
        // reason the file is not there, and sees a file made since the reading).
        for (size_t i = 1; i < count; ++i) {
            if (hits[i].error != 0) {
                lookUp(hits[i]);
            }
        }
    }

    // Hands on the next stretch of checked hits, and starts checking the one after it on
    // another thread while these are handed out. The first stretch is checked at once, and
    // the stretches grow from a few hits, so that the first answer comes at once. False when
    // none is left.
    bool CheckMore() {
        if (ahead_.joinable()) {
            ahead_.join();
            checked_.swap(ahead_checked_);
        } else {
            Take(&checked_);
            Check(&checked_);
        }
        taken_ = 0;
        if (checked_.empty()) {
            return false;
        }
        // The check's threads are its own, so this goes on also inside a part of a
        // ParallelFor.
        Take(&ahead_checked_);
        if (!ahead_checked_.empty()) {
            ahead_ = std::thread([this] { Check(&ahead_checked_); });
        }
        return true;
    }

    // The next stretch of hits that are not dropped, in row order. Cold, a stretch is
    // checked once the one before is, each as long as the disk takes to answer its reads:
    // once the disk is seen to be waited on, the stretches are the longest at once, so that
    // the reads of many folders are asked for together.
    void Take(std::vector<Checked>* stretch) {
        if (waitsOnDisk_.load(std::memory_order_relaxed)) {
            batch_ = kMostChecked;
        }
        stretch->clear();
        while (stretch->size() < batch_) {
            next_ = hits_.Next(next_);
            if (next_ >= hits_.Size()) {
                break;
            }
            const size_t row = next_++;
            if (!snapshot_->Dropped(row)) {
                stretch->push_back({row, 0, false, 0});
            }
        }
        batch_ = std::min<size_t>(batch_ * 4, kMostChecked);
    }

    // Checks a stretch, several threads each taking a part of it: as many as its folders
    // want, by what the stretch before cost a folder. Warm, a thread is worth starting for a
    // hundred folders or so; cold, for a few.
    void Check(std::vector<Checked>* stretch) const {
        size_t folders = 0;
        for (size_t i = 0; i < stretch->size(); ++i) {
            folders += i == 0 || snapshot_->DirectoryOf((*stretch)[i].row) !=
                                     snapshot_->DirectoryOf((*stretch)[i - 1].row);
        }
        const bool waitsOnDisk = waitsOnDisk_.load(std::memory_order_relaxed);
        WorkerPool* pool = waitsOnDisk ? &DiskPool() : WarmPool::Get().Ready();
        const size_t leastFolders = waitsOnDisk ? kLeastFoldersCold : kLeastFoldersWarm;
        const size_t parts =
            pool == nullptr
                ? std::min<size_t>(folders, 1)
                : std::min(ThreadsFor(waitsOnDisk), (folders + leastFolders - 1) / leastFolders);
        if (parts == 0) {
            return;
        }
        const size_t each = (stretch->size() + parts - 1) / parts;
        // The time the parts spent, each from its start to its end: not the wait for a
        // thread to take it up.
        std::atomic<int64_t> spentNs{0};
        const auto part = [this, each, stretch, &spentNs](size_t i) {
            const size_t first = i * each;
            if (first < stretch->size()) {
                const auto started = std::chrono::steady_clock::now();
                CheckRun(stretch->data() + first, std::min(each, stretch->size() - first));
                spentNs.fetch_add(
                    std::chrono::nanoseconds(std::chrono::steady_clock::now() - started).count(),
                    std::memory_order_relaxed);
            }
        };
        if (parts == 1) {
            part(0);
        } else {
            if (waitsOnDisk) {
                pool->Grow(parts - 1);
            }
            pool->Run(parts, part);
        }
        waitsOnDisk_.store(std::chrono::nanoseconds(spentNs.load()) > kDiskFolder * folders,
                           std::memory_order_relaxed);
    }

    bool MayDrop(bool directoryExists) {
        struct stat info {};
        if (!directoryExists || stat(root_.c_str(), &info) != 0 || info.st_dev != rootDevice_) {
            return false;
        }
        if (rootHasEntries_ < 0) {
            rootHasEntries_ = 0;
            if (DIR* dir = opendir(root_.c_str())) {
                while (dirent* entry = readdir(dir)) {
                    if (std::strcmp(entry->d_name, ".") != 0 &&
                        std::strcmp(entry->d_name, "..") != 0) {
                        rootHasEntries_ = 1;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        return rootHasEntries_ == 1;
    }

    std::shared_ptr<const QuerySnapshot> snapshot_;
    Bitmap hits_;
    std::string root_;
    dev_t device_;
    dev_t rootDevice_;
    uid_t euid_ = geteuid();
    size_t next_ = 0;
    std::vector<Checked> checked_;        // checked hits, handed out from taken_ on
    std::vector<Checked> ahead_checked_;  // the next stretch, checked by ahead_
    std::thread ahead_;
    size_t taken_ = 0;
    size_t current_ = kNoRow;  // the row of the match handed out last
    size_t batch_ = 16;
    // The directory of the latest hit handed out, and its path.
    uint32_t pathDirectory_ = UINT32_MAX;
    std::string directoryPath_;
    int rootHasEntries_ = -1;
    // Whether the last stretch's folders came from the disk (set by Check, which runs on
    // one thread at a time: the next stretch is checked once the one before is).
    mutable std::atomic<bool> waitsOnDisk_{false};
};

}  // namespace

uint64_t HitCheckFoldersRead() {
    return foldersRead.load(std::memory_order_relaxed);
}

std::unique_ptr<QueryCursor> MakeHitCursor(std::shared_ptr<const QuerySnapshot> snapshot,
                                           Bitmap hits, std::string root, dev_t device,
                                           dev_t rootDevice) {
    return std::make_unique<HitCursor>(std::move(snapshot), std::move(hits), std::move(root),
                                       device, rootDevice);
}
