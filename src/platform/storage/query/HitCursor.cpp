#include "platform/storage/query/HitCursor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/support/Errors.h"
#include "platform/support/ParallelFor.h"

namespace {

class HitCursor final : public QueryCursor {
public:
    HitCursor(std::shared_ptr<const QuerySnapshot> snapshot, Bitmap hits, std::string root,
              dev_t device, dev_t rootDevice)
        : snapshot_(std::move(snapshot)),
          hits_(std::move(hits)),
          root_(std::move(root)),
          device_(device),
          rootDevice_(rootDevice) {}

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
                    store_cache::Drop(root_, snapshot_, row);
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
    static constexpr size_t kNoRow = SIZE_MAX;

    std::string DirectoryPath(uint32_t directory) const {
        const std::string_view relative = snapshot_->Directory(directory);
        if (relative.empty()) {
            return root_;
        }
        std::string path = root_;
        if (path != "/") {
            path += '/';
        }
        path.append(relative);
        return path;
    }

    // The existence check of a run of hits, in path order: an lstat of each name in its
    // directory, open while the run stays in it, which spares the kernel the walk of the
    // whole path for each hit. Touches the snapshot only to read it.
    void CheckRun(Checked* hits, size_t count) const {
        uint32_t open = UINT32_MAX;
        int fd = -1;
        ino_t inode = 0;
        std::string name;
        for (size_t i = 0; i < count; ++i) {
            Checked& hit = hits[i];
            const uint32_t directory = snapshot_->DirectoryOf(hit.row);
            if (directory != open) {
                if (fd >= 0) {
                    close(fd);
                }
                open = directory;
                fd = ::open(DirectoryPath(directory).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                struct stat info {};
                inode = fd >= 0 && fstat(fd, &info) == 0 ? info.st_ino : 0;
            }
            name.assign(snapshot_->Name(hit.row));
            struct stat info {};
            hit.directoryOpened = fd >= 0;
            hit.directoryInode = inode;
            if (fd < 0) {
                hit.error = ENOENT;
            } else {
                hit.error = fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    // Takes the next hits and checks them, several threads each taking one stretch of them;
    // the first few alone, so that the first answer comes at once. False when none is left.
    bool CheckMore() {
        checked_.clear();
        taken_ = 0;
        while (checked_.size() < batch_) {
            next_ = hits_.Next(next_);
            if (next_ >= hits_.Size()) {
                break;
            }
            const size_t row = next_++;
            if (!snapshot_->Dropped(row)) {
                checked_.push_back({row, 0, false, 0});
            }
        }
        if (checked_.empty()) {
            return false;
        }
        batch_ = std::min<size_t>(batch_ * 4, kMostChecked);
        constexpr size_t kLeastPart = 256;
        const size_t parts =
            std::min(ParallelParts(), (checked_.size() + kLeastPart - 1) / kLeastPart);
        const size_t each = (checked_.size() + parts - 1) / parts;
        ParallelFor(parts, [this, each](size_t part) {
            const size_t first = part * each;
            if (first < checked_.size()) {
                CheckRun(checked_.data() + first, std::min(each, checked_.size() - first));
            }
        });
        return true;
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
    size_t next_ = 0;
    std::vector<Checked> checked_;  // checked hits, handed out from taken_ on
    size_t taken_ = 0;
    size_t current_ = kNoRow;  // the row of the match handed out last
    size_t batch_ = 16;
    // The directory of the latest hit handed out, and its path.
    uint32_t pathDirectory_ = UINT32_MAX;
    std::string directoryPath_;
    int rootHasEntries_ = -1;
};

}  // namespace

std::unique_ptr<QueryCursor> MakeHitCursor(std::shared_ptr<const QuerySnapshot> snapshot,
                                           Bitmap hits, std::string root, dev_t device,
                                           dev_t rootDevice) {
    return std::make_unique<HitCursor>(std::move(snapshot), std::move(hits), std::move(root),
                                       device, rootDevice);
}
