// What the files layer asks of the layers built on it, without linking them: the volume that
// holds a path (for an entry_ref's device) and where attribute writes through BNode go (the
// index stores). The volumes and store layers install their answers when the process starts
// (StorageHooks.cpp, linked whole into every program that links veskal_storage); until then a
// path lies on no known volume and attribute writes reach no store.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/support/SupportDefs.h"

namespace layer_hooks {

using VolumeOfPathHook = bool (*)(std::string_view path, dev_t* device);
using AttributeWrittenHook = void (*)(const std::string& path, const std::string& name,
                                      type_code type, const void* bytes, size_t length);
using AttributeRemovedHook = void (*)(const std::string& path, const std::string& name);

void InstallVolumeOfPath(VolumeOfPathHook hook);
void InstallAttributeWrites(AttributeWrittenHook written, AttributeRemovedHook removed);

// The id of the volume that holds the absolute path; dev_t(-1) when none does.
dev_t VolumeOfPath(std::string_view path);
// A node at the absolute path now holds the attribute with this value, or no longer holds it.
void AttributeWritten(const std::string& path, const std::string& name, type_code type,
                      const void* bytes, size_t length);
void AttributeRemoved(const std::string& path, const std::string& name);

}  // namespace layer_hooks
