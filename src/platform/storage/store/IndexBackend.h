// The source of the answers of the fs_*_index calls (FsIndex.h): the index stores, or the
// tests' switches around them (tests/platform/storage/support).
#pragma once

#include <memory>
#include <vector>

#include "platform/storage/store/FsIndex.h"

class IndexBackend {
public:
    virtual ~IndexBackend() = default;

    virtual status_t StatIndex(dev_t device, const char* name, index_info* info) = 0;
    virtual status_t CreateIndex(dev_t device, const char* name, type_code type) = 0;
    virtual status_t RemoveIndex(dev_t device, const char* name) = 0;
    virtual status_t ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) = 0;
};

// The backend in use: the one installed last, else the index stores.
std::shared_ptr<IndexBackend> ActiveIndexBackend();
// Installs a backend (null: back to the index stores). Returns the one it replaces.
std::shared_ptr<IndexBackend> InstallIndexBackend(std::shared_ptr<IndexBackend> backend);

// The indexes of the volumes' index stores (IndexStore.h), the catalogue read through the
// connections of StoreCache.h.
class StoreIndexBackend final : public IndexBackend {
public:
    status_t StatIndex(dev_t device, const char* name, index_info* info) override;
    status_t CreateIndex(dev_t device, const char* name, type_code type) override;
    status_t RemoveIndex(dev_t device, const char* name) override;
    status_t ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) override;
};
