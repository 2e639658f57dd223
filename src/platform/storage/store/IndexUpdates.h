// The hooks through which attribute writes on files reach the index stores.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

namespace index_updates {

// Whether the calling thread has index updates suspended (IndexStore.h).
bool Suspended();

// A node at the absolute path now holds the attribute with this value, or no longer holds it.
// The store of the file's volume is updated when it indexes the attribute; failures are not the
// writer's concern (the attribute itself is written) and are passed over.
void AttributeWritten(const std::string& path, const std::string& name, type_code type,
                      const void* bytes, size_t length);
void AttributeRemoved(const std::string& path, const std::string& name);

}  // namespace index_updates
