// The volumes of the running system (MountTable.h), their index stores (IndexStore.h) and the
// answers of their queries, from the store snapshots, each hit checked to still exist.
#pragma once

#include "platform/storage/volumes/VolumeBackend.h"

class LinuxVolumeBackend final : public VolumeBackend {
public:
    std::vector<BVolume> Volumes() override;
    status_t BindQuery(const BVolume& volume) override;
    status_t CheckPredicate(const BVolume& volume) override;
    status_t StartQuery(const BVolume& volume, const predicate::Node& tree,
                        predicate::Matching matching,
                        std::unique_ptr<QueryCursor>* cursor) override;
    status_t StatIndex(dev_t device, const char* name, index_info* info) override;
    status_t CreateIndex(dev_t device, const char* name, type_code type) override;
    status_t RemoveIndex(dev_t device, const char* name) override;
    status_t ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) override;
};
