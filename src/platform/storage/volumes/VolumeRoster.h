// BVolumeRoster: the volumes, in mount order (or the order of VESKAL_VOLUMES).
#pragma once

#include <vector>

#include "platform/storage/volumes/Volume.h"

class BVolumeRoster {
public:
    BVolumeRoster();

    // Fills in the next volume: B_OK while any remain, then B_BAD_VALUE.
    status_t GetNextVolume(BVolume* volume);
    void Rewind();

private:
    std::vector<BVolume> volumes_;
    size_t next_ = 0;
};
