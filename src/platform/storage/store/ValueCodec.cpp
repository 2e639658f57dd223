/*
 * Writes the value encoding that Reader walks: Append adds one value at the end of a blob, so
 * values decode in the order they were appended.
 */
#include "platform/storage/store/ValueCodec.h"

namespace value_codec {

namespace {

// Low seven bits go first, with the high bit meaning that more follow: 300 becomes AC 02.
void PutVarint(std::string* out, uint64_t value) {
    while (value >= 0x80) {
        out->push_back(char(value | 0x80));
        value >>= 7;
    }
    out->push_back(char(value));
}

}  // namespace

void Append(std::string* encoded, int64 nameId, type_code type, std::string_view bytes) {
    PutVarint(encoded, uint64_t(nameId));
    for (int shift = 0; shift < 32; shift += 8) {
        encoded->push_back(char(type >> shift));
    }
    PutVarint(encoded, bytes.size());
    encoded->append(bytes);
}

// The views point into `encoded`, which must outlive them; after damage the values read before it
// stay in the list.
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
