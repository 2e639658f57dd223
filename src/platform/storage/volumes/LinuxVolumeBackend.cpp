#include "platform/storage/volumes/LinuxVolumeBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>

#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// Walks the hits of one query in path order. A hit whose file is gone is passed over, and its
// entry is dropped when the file alone is gone: its directory is there, and the volume's root
// is the one the query started on and not empty. An unmounted disk (an empty mount point) or
// a folder deleted whole must not cost the store its entries; the indexer's next run sorts
// those out.
class SnapshotCursor final : public QueryCursor {
public:
    SnapshotCursor(std::shared_ptr<const QuerySnapshot> snapshot, Bitmap hits, std::string root,
                   dev_t device, dev_t rootDevice)
        : snapshot_(std::move(snapshot)),
          hits_(std::move(hits)),
          root_(std::move(root)),
          device_(device),
          rootDevice_(rootDevice) {}

    ~SnapshotCursor() override {
        if (directoryFd_ >= 0) {
            close(directoryFd_);
        }
    }

    status_t Next(entry_ref* ref) override {
        for (;;) {
            next_ = hits_.Next(next_);
            if (next_ >= hits_.Size()) {
                return B_ENTRY_NOT_FOUND;
            }
            const size_t row = next_++;
            if (snapshot_->Dropped(row)) {
                continue;
            }
            const uint32_t directory = snapshot_->DirectoryOf(row);
            if (directory != openDirectory_) {
                OpenDirectory(directory);
            }
            // The existence check: an lstat of the name in its directory, which spares the
            // kernel the walk of the whole path for each hit.
            std::string name(snapshot_->Name(row));
            struct stat info {};
            if (directoryFd_ < 0 ||
                fstatat(directoryFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = directoryFd_ < 0 ? ENOENT : errno;
                if ((error == ENOENT || error == ENOTDIR) && MayDrop(directoryFd_ >= 0)) {
                    store_cache::Drop(root_, snapshot_, row);
                }
                continue;
            }
            *ref = entry_ref(device_, directoryInode_, std::move(name), directoryPath_);
            return B_OK;
        }
    }

private:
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

    void OpenDirectory(uint32_t directory) {
        if (directoryFd_ >= 0) {
            close(directoryFd_);
        }
        openDirectory_ = directory;
        directoryPath_ = DirectoryPath(directory);
        directoryFd_ = open(directoryPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        directoryInode_ = directoryFd_ >= 0 && fstat(directoryFd_, &info) == 0 ? info.st_ino : 0;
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
    // The directory of the latest hit, open: hits come in path order, so mostly in runs.
    uint32_t openDirectory_ = UINT32_MAX;
    int directoryFd_ = -1;
    ino_t directoryInode_ = 0;
    std::string directoryPath_;
    int rootHasEntries_ = -1;
};

status_t RootOf(dev_t device, std::string* root) {
    for (const VolumeFacts& facts : mounts::CurrentVolumes()) {
        if (facts.device == device) {
            *root = facts.root;
            return B_OK;
        }
    }
    return B_BAD_VALUE;
}

}  // namespace

std::vector<BVolume> LinuxVolumeBackend::Volumes() {
    std::vector<BVolume> volumes;
    for (const VolumeFacts& facts : mounts::CurrentVolumes()) {
        volumes.push_back(VolumeTable::Make(facts));
    }
    return volumes;
}

status_t LinuxVolumeBackend::BindQuery(const BVolume& volume) {
    std::string root;
    if (RootOf(volume.Device(), &root) != B_OK) {
        return B_ENTRY_NOT_FOUND;  // unmounted, or no longer listed
    }
    struct stat info {};
    if (stat(volume.RootPath().c_str(), &info) != 0) {
        return StatusFromErrno(errno);
    }
    return S_ISDIR(info.st_mode) ? B_OK : B_NOT_A_DIRECTORY;
}

status_t LinuxVolumeBackend::CheckPredicate(const BVolume& /*volume*/) {
    return B_OK;
}

status_t LinuxVolumeBackend::StartQuery(const BVolume& volume, const predicate::Node& tree,
                                        predicate::Matching matching,
                                        std::unique_ptr<QueryCursor>* cursor) {
    struct stat rootInfo {};
    if (stat(volume.RootPath().c_str(), &rootInfo) != 0) {
        return StatusFromErrno(errno);
    }
    std::shared_ptr<const QuerySnapshot> snapshot;
    status_t status = store_cache::Snapshot(volume.RootPath(), &snapshot);
    if (status != B_OK) {
        return status;
    }
    Bitmap hits;
    status = snapshot->Match(tree, matching, &hits);
    if (status != B_OK) {
        return status;
    }
    cursor->reset(new SnapshotCursor(std::move(snapshot), std::move(hits), volume.RootPath(),
                                     volume.Device(), rootInfo.st_dev));
    return B_OK;
}

status_t LinuxVolumeBackend::StatIndex(dev_t device, const char* name, index_info* info) {
    std::string root;
    const status_t status = RootOf(device, &root);
    if (status != B_OK) {
        return status;
    }
    return store_cache::StatIndex(root, name, info);
}

status_t LinuxVolumeBackend::CreateIndex(dev_t device, const char* name, type_code type) {
    std::unique_ptr<IndexStore> store;
    const status_t status = IndexStore::Open(device, &store);
    if (status != B_OK) {
        return status == B_ENTRY_NOT_FOUND ? B_BAD_VALUE : status;
    }
    return store->CreateIndex(name, type);
}

status_t LinuxVolumeBackend::RemoveIndex(dev_t device, const char* name) {
    std::unique_ptr<IndexStore> store;
    const status_t status = IndexStore::Open(device, &store);
    if (status != B_OK) {
        return status == B_ENTRY_NOT_FOUND ? B_BAD_VALUE : status;
    }
    return store->RemoveIndex(name);
}

status_t LinuxVolumeBackend::ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) {
    std::string root;
    const status_t status = RootOf(device, &root);
    if (status != B_OK) {
        return status;
    }
    return store_cache::ListIndexes(root, indexes);
}
