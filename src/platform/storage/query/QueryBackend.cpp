#include "platform/storage/query/QueryBackend.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/storage/query/HitCursor.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/Replaceable.h"
#include "platform/support/StatusText.h"

namespace {

using Backends = Replaceable<QueryBackend, SnapshotQueryBackend>;

// Keeps the hits below the folder (relative to the store's root): the answer of a folder
// that is searched in the store of the mount that holds it.
void KeepBelow(const QuerySnapshot& snapshot, const std::string& folder, Bitmap* hits) {
    Bitmap kept(hits->Size());
    for (size_t row = hits->Next(0); row < hits->Size(); row = hits->Next(row + 1)) {
        const std::string path = snapshot.RelativePath(row);
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/') {
            kept.Set(row);
        }
    }
    *hits = std::move(kept);
}

}  // namespace

std::shared_ptr<QueryBackend> ActiveQueryBackend() {
    return Backends::Active();
}

std::shared_ptr<QueryBackend> InstallQueryBackend(std::shared_ptr<QueryBackend> backend) {
    return Backends::Install(std::move(backend));
}

status_t SnapshotQueryBackend::BindQuery(const BVolume& volume) {
    std::string root;
    if (!mounts::RootOfVolume(volume.Device(), &root)) {
        return B_ENTRY_NOT_FOUND;  // unmounted, or no longer listed
    }
    struct stat info {};
    if (stat(volume.RootPath().c_str(), &info) != 0) {
        return StatusFromErrno(errno);
    }
    return S_ISDIR(info.st_mode) ? B_OK : B_NOT_A_DIRECTORY;
}

status_t SnapshotQueryBackend::CheckPredicate(const BVolume& /*volume*/) {
    return B_OK;
}

status_t SnapshotQueryBackend::StartQuery(const BVolume& volume, const predicate::Node& tree,
                                          predicate::Matching matching,
                                          std::unique_ptr<QueryCursor>* cursor) {
    struct stat rootInfo {};
    if (stat(volume.RootPath().c_str(), &rootInfo) != 0) {
        return StatusFromErrno(errno);
    }
    const std::string storeRoot = store_paths::AnsweringRoot(volume.RootPath());
    std::shared_ptr<const QuerySnapshot> snapshot;
    status_t status = snapshot_cache::Snapshot(storeRoot, &snapshot);
    if (status != B_OK) {
        return status;
    }
    Bitmap hits;
    status = snapshot->Match(tree, matching, &hits);
    if (status == B_BAD_DATA && snapshot->FromImage()) {
        // A damaged part of the saved image: never an answer from it. The snapshot is built
        // from the store instead, and the image written anew.
        snapshot_cache::ImageDamaged(storeRoot, snapshot);
        status = snapshot_cache::Snapshot(storeRoot, &snapshot);
        if (status == B_OK) {
            status = snapshot->Match(tree, matching, &hits);
        }
    }
    if (status != B_OK) {
        return status;
    }
    if (storeRoot != volume.RootPath()) {
        KeepBelow(*snapshot, volume.RootPath().substr(storeRoot == "/" ? 1 : storeRoot.size() + 1),
                  &hits);
    }
    *cursor = MakeHitCursor(std::move(snapshot), std::move(hits), storeRoot, volume.Device(),
                            rootInfo.st_dev);
    return B_OK;
}
