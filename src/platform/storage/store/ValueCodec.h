// The encoding of a file's stored values, as the store keeps them in one blob per file: for
// each value the attribute name's id (varint), the type code (4 bytes, little endian), the
// length (varint) and the bytes. The store writes it and reads it back; the snapshot loader
// reads it in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/SupportDefs.h"
#include "platform/support/Varint.h"

namespace value_codec {

struct EncodedValue {
    int64 nameId = 0;
    type_code type = 0;
    std::string_view bytes;  // within the encoded blob
};

void Append(std::string* encoded, int64 nameId, type_code type, std::string_view bytes);

// Reads the values of one blob in order, without copying them. Any bytes are answered: a blob
// that does not decode ends the values early, and Damaged tells.
class Reader {
public:
    explicit Reader(std::string_view encoded) : rest_(encoded) {}

    // True and the next value; false at the end or at damage.
    bool Next(EncodedValue* value) {
        if (rest_.empty() || damaged_) {
            return false;
        }
        uint64_t id = 0;
        uint64_t length = 0;
        if (!ReadVarint(&rest_, &id) || rest_.size() < 4) {
            damaged_ = true;
            return false;
        }
        type_code type = 0;
        for (int i = 0; i < 4; ++i) {
            type |= type_code(uint8_t(rest_[size_t(i)])) << (8 * i);
        }
        rest_.remove_prefix(4);
        if (!ReadVarint(&rest_, &length) || length > rest_.size()) {
            damaged_ = true;
            return false;
        }
        value->nameId = int64(id);
        value->type = type;
        value->bytes = rest_.substr(0, size_t(length));
        rest_.remove_prefix(size_t(length));
        return true;
    }

    bool Damaged() const { return damaged_; }

private:
    std::string_view rest_;
    bool damaged_ = false;
};

// Every value of a blob; false when it does not decode.
bool DecodeAll(std::string_view encoded, std::vector<EncodedValue>* values);

}  // namespace value_codec
