#include "platform/storage/volumes/LinuxVolumeBackend.h"

#include <sys/stat.h>

#include <cstring>

#include <cerrno>

#include "platform/storage/query/HitCursor.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

status_t RootOf(dev_t device, std::string* root) {
    for (const VolumeFacts& facts : mounts::CurrentVolumes()) {
        if (facts.device == device) {
            *root = facts.root;
            return B_OK;
        }
    }
    return B_BAD_VALUE;
}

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
    const std::string storeRoot = store_paths::AnsweringRoot(volume.RootPath());
    std::shared_ptr<const QuerySnapshot> snapshot;
    status_t status = store_cache::Snapshot(storeRoot, &snapshot);
    if (status != B_OK) {
        return status;
    }
    Bitmap hits;
    status = snapshot->Match(tree, matching, &hits);
    if (status == B_BAD_DATA && snapshot->FromImage()) {
        // A damaged part of the saved image: never an answer from it. The snapshot is built
        // from the store instead, and the image written anew.
        store_cache::ImageDamaged(storeRoot, snapshot);
        status = store_cache::Snapshot(storeRoot, &snapshot);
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

status_t LinuxVolumeBackend::StatIndex(dev_t device, const char* name, index_info* info) {
    std::string root;
    const status_t status = RootOf(device, &root);
    if (status != B_OK) {
        return status;
    }
    return store_cache::StatIndex(store_paths::AnsweringRoot(root), name, info);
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
    return store_cache::ListIndexes(store_paths::AnsweringRoot(root), indexes);
}
