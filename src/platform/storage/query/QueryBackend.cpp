#include "platform/storage/query/QueryBackend.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/storage/query/HitCursor.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/Replaceable.h"
#include "platform/support/StatusText.h"

namespace {

using Backends = Replaceable<QueryBackend, SnapshotQueryBackend>;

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
    std::shared_ptr<const QuerySnapshot> snapshot;
    status_t status = snapshot_cache::Snapshot(volume.RootPath(), &snapshot);
    if (status != B_OK) {
        return status;
    }
    Bitmap hits;
    status = snapshot->Match(tree, matching, &hits);
    if (status == B_BAD_DATA && snapshot->FromImage()) {
        // A damaged part of the saved image: never an answer from it. The snapshot is built
        // from the store instead, and the image written anew.
        snapshot_cache::ImageDamaged(volume.RootPath(), snapshot);
        status = snapshot_cache::Snapshot(volume.RootPath(), &snapshot);
        if (status == B_OK) {
            status = snapshot->Match(tree, matching, &hits);
        }
    }
    if (status != B_OK) {
        return status;
    }
    *cursor = MakeHitCursor(std::move(snapshot), std::move(hits), volume.RootPath(),
                            volume.Device(), rootInfo.st_dev);
    return B_OK;
}
