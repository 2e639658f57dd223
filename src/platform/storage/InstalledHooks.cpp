// Gives the files layer its answers from the layers above it (files/LayerHooks.h): the
// volume of a path from the mount table, and the attribute writes of BNode to the index
// stores.
#include "platform/storage/files/LayerHooks.h"
#include "platform/storage/store/IndexUpdates.h"
#include "platform/storage/volumes/MountTable.h"

namespace {

bool DeviceOfPath(std::string_view path, dev_t* device) {
    VolumeFacts volume;
    if (!mounts::VolumeOfPath(path, &volume)) {
        return false;
    }
    *device = volume.device;
    return true;
}

const bool kInstalled = [] {
    layer_hooks::InstallVolumeOfPath(&DeviceOfPath);
    layer_hooks::InstallAttributeWrites(&index_updates::AttributeWritten,
                                        &index_updates::AttributeRemoved);
    return true;
}();

}  // namespace
