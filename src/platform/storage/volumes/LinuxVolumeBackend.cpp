/*
 * Builds the list anew on each call, one BVolume for each current volume, in the mount table's
 * order.
 */
#include "platform/storage/volumes/LinuxVolumeBackend.h"

#include "platform/storage/volumes/MountTable.h"

std::vector<BVolume> LinuxVolumeBackend::Volumes() {
    std::vector<BVolume> volumes;
    for (const VolumeFacts& facts : mounts::CurrentVolumes()) {
        volumes.push_back(VolumeTable::Make(facts));
    }
    return volumes;
}
