/*
 * Chooses the backend behind the index calls and implements the one that works on the index
 * stores. Reads and changes take different ways. Stat and list turn the device into a volume root
 * and go through the store cache, at the root whose store answers for it; create and remove open
 * the volume's own store for writing.
 */
#include "platform/storage/store/IndexBackend.h"

#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/Replaceable.h"

namespace {

using Backends = Replaceable<IndexBackend, StoreIndexBackend>;

status_t RootOf(dev_t device, std::string* root) {
    return mounts::RootOfVolume(device, root) ? B_OK : B_BAD_VALUE;
}

}  // namespace

std::shared_ptr<IndexBackend> ActiveIndexBackend() {
    return Backends::Active();
}

std::shared_ptr<IndexBackend> InstallIndexBackend(std::shared_ptr<IndexBackend> backend) {
    return Backends::Install(std::move(backend));
}

status_t StoreIndexBackend::StatIndex(dev_t device, const char* name, index_info* info) {
    std::string root;
    const status_t status = RootOf(device, &root);
    if (status != B_OK) {
        return status;
    }
    return store_cache::StatIndex(store_paths::AnsweringRoot(root), name, info);
}

status_t StoreIndexBackend::CreateIndex(dev_t device, const char* name, type_code type) {
    std::unique_ptr<IndexStore> store;
    const status_t status = IndexStore::Open(device, &store);
    if (status != B_OK) {
        // IndexStore::Open gives B_ENTRY_NOT_FOUND for a device that is no volume. It becomes
        // B_BAD_VALUE here, the status that RootOf gives StatIndex and ListIndexes for such a
        // device.
        return status == B_ENTRY_NOT_FOUND ? B_BAD_VALUE : status;
    }
    return store->CreateIndex(name, type);
}

status_t StoreIndexBackend::RemoveIndex(dev_t device, const char* name) {
    std::unique_ptr<IndexStore> store;
    const status_t status = IndexStore::Open(device, &store);
    if (status != B_OK) {
        return status == B_ENTRY_NOT_FOUND ? B_BAD_VALUE : status;
    }
    return store->RemoveIndex(name);
}

status_t StoreIndexBackend::ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) {
    std::string root;
    const status_t status = RootOf(device, &root);
    if (status != B_OK) {
        return status;
    }
    return store_cache::ListIndexes(store_paths::AnsweringRoot(root), indexes);
}
