/*
 * Packs attribute values one after another into a byte string and unpacks such a string into a
 * list.
 */
#include "platform/storage/store/ValueCodec.h"

namespace value_codec {

void Append(std::string* encoded, int64 nameId, type_code type, std::string_view bytes) {
    AppendVarint(uint64_t(nameId), encoded);
    for (int shift = 0; shift < 32; shift += 8) {
        encoded->push_back(char(type >> shift));
    }
    AppendVarint(bytes.size(), encoded);
    encoded->append(bytes);
}

// Values read before any damage stay in the list, and their bytes point into encoded, which must
// outlive them.
bool DecodeAll(std::string_view encoded, std::vector<EncodedValue>* values) {
    values->clear();
    Reader reader(encoded);
    EncodedValue value;
    while (reader.Next(&value)) {
        values->push_back(value);
    }
    return !reader.Damaged();
}

}  // namespace value_codec
