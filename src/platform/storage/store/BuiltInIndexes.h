// The indexes every volume has, whatever its store holds, in the order every listing gives
// them first: the leaf name, the size and the modification time (whole seconds). Their values
// come from the entry itself (StoredFile's path, size and time), never from an attribute;
// they cannot be removed.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "platform/storage/store/FsIndex.h"

struct BuiltInIndex {
    const char* name;
    type_code type;
};

inline constexpr std::array<BuiltInIndex, 3> kBuiltInIndexes{{
    {"name", B_STRING_TYPE},
    {"size", B_INT64_TYPE},
    {"last_modified", B_INT64_TYPE},
}};

// The position of the built-in index of that name in kBuiltInIndexes, or -1 for any other.
constexpr int BuiltInPosition(std::string_view name) {
    for (size_t i = 0; i < kBuiltInIndexes.size(); ++i) {
        if (name == kBuiltInIndexes[i].name) {
            return int(i);
        }
    }
    return -1;
}

constexpr bool IsBuiltInIndex(std::string_view name) {
    return BuiltInPosition(name) >= 0;
}

inline std::vector<IndexDescription> BuiltInIndexDescriptions() {
    std::vector<IndexDescription> indexes;
    for (const BuiltInIndex& index : kBuiltInIndexes) {
        indexes.push_back({index.name, index.type});
    }
    return indexes;
}
