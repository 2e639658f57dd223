/*
 * Walks a copy of the backend's volume list taken at construction or at Rewind, so changes in the
 * backend don't disturb a walk under way.
 */
#include "platform/storage/volumes/VolumeRoster.h"

#include "platform/storage/volumes/VolumeBackend.h"

BVolumeRoster::BVolumeRoster() : volumes_(ActiveVolumeBackend()->Volumes()) {}

status_t BVolumeRoster::GetNextVolume(BVolume* volume) {
    if (volume == nullptr) {
        return B_BAD_VALUE;
    }
    if (next_ >= volumes_.size()) {
        return B_BAD_VALUE;
    }
    *volume = volumes_[next_++];
    return B_OK;
}

void BVolumeRoster::Rewind() {
    volumes_ = ActiveVolumeBackend()->Volumes();
    next_ = 0;
}
