// The parsers of outside input in the storage layer: mountinfo text, and the encoded values of
// a store entry (a damaged store hands over any bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/storage/files/PathUtil.h"
#include "platform/storage/store/ValueCodec.h"
#include "platform/storage/volumes/MountTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mounts::RuleContext context;
    context.home = "/home/u";
    context.user = "u";
    mounts::JudgeMounts(mounts::ParseMountInfo(text), context);
    paths::Normalize(text);
    std::vector<value_codec::EncodedValue> values;
    if (value_codec::DecodeAll(text, &values)) {
        for (const auto& value : values) {
            if (value.bytes.data() < text.data() ||
                value.bytes.data() + value.bytes.size() > text.data() + text.size()) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
