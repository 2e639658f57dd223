/*
 * Fills a BVolume from the active backend's list by device id and hands out its name; a failed
 * lookup leaves an unset volume with B_BAD_VALUE.
 */
#include "platform/storage/volumes/Volume.h"

#include <cstring>

#include "platform/storage/volumes/VolumeBackend.h"

BVolume::BVolume(dev_t device) {
    SetTo(device);
}

status_t BVolume::SetTo(dev_t device) {
    Unset();
    for (BVolume& volume : ActiveVolumeBackend()->Volumes()) {
        if (volume.device_ == device) {
            *this = std::move(volume);
            return status_;
        }
    }
    return status_ = B_BAD_VALUE;
}

void BVolume::Unset() {
    *this = BVolume();
}

status_t BVolume::GetName(char* name) const {
    if (status_ != B_OK) {
        return status_;
    }
    if (name == nullptr) {
        return B_BAD_VALUE;
    }
    // Cut at a whole UTF-8 character where the name is longer than the buffer.
    size_t length = std::min(name_.size(), B_FILE_NAME_LENGTH - 1);
    // With a character in bytes 254 and 255 of a longer name, byte 255 is a continuation byte, so
    // length drops from 255 to 254.
    while (length > 0 && length < name_.size() && (uint8(name_[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memcpy(name, name_.data(), length);
    name[length] = '\0';
    return B_OK;
}
