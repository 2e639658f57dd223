// The volumes of the running system (MountTable.h).
#pragma once

#include "platform/storage/volumes/VolumeBackend.h"

class LinuxVolumeBackend final : public VolumeBackend {
public:
    std::vector<BVolume> Volumes() override;
};
