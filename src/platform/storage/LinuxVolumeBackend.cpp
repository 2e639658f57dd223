/*
 * Lists mounted volumes, runs queries and manages indexes on Linux. StartQuery takes a snapshot
 * for the volume's root, matches the whole predicate tree against it and gives the resulting
 * bitmap to a cursor, which checks each hit against the file system only when Next reaches it.
 * Reading index facts goes through store_cache by root path, so the device is first resolved with
 * RootOf; creating and removing an index open the IndexStore by device instead.
 */
#include "platform/storage/LinuxVolumeBackend.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/storage/IndexStore.h"
#include "platform/storage/MountTable.h"
#include "platform/storage/StoreCache.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// Walks the hits of one query in path order. A hit whose file is gone is passed over and its
// entry dropped, but only while the volume's root is still the one the query started on: an
// unmounted disk must not empty its store.
class SnapshotCursor final : public QueryCursor {
public:
    // The size of directoryInodes_ is read from snapshot_, the member, because the parameter has
    // been moved from by then. This relies on snapshot_ being declared first.
    SnapshotCursor(std::shared_ptr<const QuerySnapshot> snapshot, Bitmap hits, std::string root,
                   dev_t device, dev_t rootDevice)
        : snapshot_(std::move(snapshot)),
          hits_(std::move(hits)),
          root_(std::move(root)),
          device_(device),
          rootDevice_(rootDevice),
          directoryInodes_(snapshot_->DirectoryCount(), 0) {}

    status_t Next(entry_ref* ref) override {
        for (;;) {
            next_ = hits_.Next(next_);
            if (next_ >= hits_.Size()) {
                return B_ENTRY_NOT_FOUND;
            }
            // Steps past the row before it is examined, so every continue below moves on and the
            // following call resumes after this hit.
            const size_t row = next_++;
            if (snapshot_->Dropped(row)) {
                continue;
            }
            const uint32_t directory = snapshot_->DirectoryOf(row);
            std::string directoryPath = DirectoryPath(directory);
            std::string path = directoryPath;
            if (path != "/") {
                path += '/';
            }
            path.append(snapshot_->Name(row));
            struct stat info {};
            // Looks at the entry itself, so a symbolic link whose target is missing still counts
            // as a hit.
            if (lstat(path.c_str(), &info) != 0) {
                // Only these two errors show that the file is gone. After another one, such as a
                // denied permission, the hit is skipped but its entry stays.
                if ((errno == ENOENT || errno == ENOTDIR) && RootUnchanged()) {
                    store_cache::Drop(root_, snapshot_, row);
                }
                continue;
            }
            // Filled at the first hit in a directory, 0 meaning not yet known, so ten hits in one
            // directory normally need one stat of it. A failed stat leaves 0 and the next hit
            // tries again.
            ino_t& inode = directoryInodes_[directory];
            if (inode == 0) {
                struct stat directoryInfo {};
                if (stat(directoryPath.c_str(), &directoryInfo) != 0) {
                    continue;
                }
                inode = directoryInfo.st_ino;
            }
            *ref = entry_ref(device_, inode, std::string(snapshot_->Name(row)),
                             std::move(directoryPath));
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
        // Root "/mnt" and directory "a/b" give "/mnt/a/b"; root "/" already ends in the separator
        // and gives "/a/b".
        if (path != "/") {
            path += '/';
        }
        path.append(relative);
        return path;
    }

    bool RootUnchanged() const {
        struct stat info {};
        // After an unmount the same path leads to the bare mount point, which lies on another
        // device, so the numbers differ.
        return stat(root_.c_str(), &info) == 0 && info.st_dev == rootDevice_;
    }

    std::shared_ptr<const QuerySnapshot> snapshot_;
    Bitmap hits_;
    std::string root_;
    dev_t device_;
    // Compared only with what stat reports for the root; the refs handed out carry device_.
    dev_t rootDevice_;
    std::vector<ino_t> directoryInodes_;
    size_t next_ = 0;
};

status_t RootOf(dev_t device, std::string* root) {
    for (const VolumeFacts& facts : mounts::CurrentVolumes()) {
        if (facts.device == device) {
            *root = facts.root;
            return B_OK;
        }
    }
    // No mounted volume has this device number.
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
    struct stat info {};
    if (stat(volume.RootPath().c_str(), &info) != 0) {
        return StatusFromErrno(errno);
    }
    return S_ISDIR(info.st_mode) ? B_OK : B_NOT_A_DIRECTORY;
}

status_t LinuxVolumeBackend::CheckPredicate(const BVolume& /*volume*/,
                                            std::string_view /*predicate*/) {
    // Accepts every predicate; one that cannot be matched is reported by StartQuery through the
    // status of Match.
    return B_OK;
}

status_t LinuxVolumeBackend::StartQuery(const BVolume& volume, const predicate::Node& tree,
                                        std::unique_ptr<QueryCursor>* cursor) {
    struct stat rootInfo {};
    // Taken before the snapshot: if the disk is unmounted in between, RootUnchanged compares
    // against the mounted device, fails, and no entry is dropped.
    if (stat(volume.RootPath().c_str(), &rootInfo) != 0) {
        return StatusFromErrno(errno);
    }
    std::shared_ptr<const QuerySnapshot> snapshot;
    status_t status = store_cache::Snapshot(volume.RootPath(), &snapshot);
    if (status != B_OK) {
        return status;
    }
    Bitmap hits;
    status = snapshot->Match(tree, &hits);
    if (status != B_OK) {
        return status;
    }
    // The cursor is replaced only on success; on the error paths above the caller's pointer is
    // untouched.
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
        // Gives an unknown device the same answer as RootOf, so callers see one status for it
        // across the index calls.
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
