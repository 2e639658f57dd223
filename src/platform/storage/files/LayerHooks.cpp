/*
 * Passes volume questions and attribute notices on to functions installed at run time, held in
 * process-wide atomics. Until hooks are installed, VolumeOfPath answers dev_t(-1) and the
 * attribute notices do nothing.
 */
#include "platform/storage/files/LayerHooks.h"

#include <atomic>

namespace layer_hooks {

namespace {

// Constant-initialised, so that they hold their hooks whatever order the process's static
// objects are made in.
std::atomic<VolumeOfPathHook> tVolumeOfPath{nullptr};
std::atomic<AttributeWrittenHook> tWritten{nullptr};
std::atomic<AttributeRemovedHook> tRemoved{nullptr};

}  // namespace

void InstallVolumeOfPath(VolumeOfPathHook hook) {
    tVolumeOfPath.store(hook);
}

void InstallAttributeWrites(AttributeWrittenHook written, AttributeRemovedHook removed) {
    tWritten.store(written);
    tRemoved.store(removed);
}

dev_t VolumeOfPath(std::string_view path) {
    const VolumeOfPathHook hook = tVolumeOfPath.load();
    dev_t device = dev_t(-1);
    // A missing hook and one that returns false give the same answer, and whatever a failing hook
    // wrote to device is dropped.
    if (hook == nullptr || !hook(path, &device)) {
        return dev_t(-1);
    }
    return device;
}

void AttributeWritten(const std::string& path, const std::string& name, type_code type,
                      const void* bytes, size_t length) {
    // The pointer is loaded once, so the one tested is the one called even if another thread
    // replaces the hook in between.
    if (const AttributeWrittenHook hook = tWritten.load()) {
        hook(path, name, type, bytes, length);
    }
}

void AttributeRemoved(const std::string& path, const std::string& name) {
    if (const AttributeRemovedHook hook = tRemoved.load()) {
        hook(path, name);
    }
}

}  // namespace layer_hooks
