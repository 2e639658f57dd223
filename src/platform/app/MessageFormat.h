// The pieces of the flattened record format (docs/message-format.md) shared by BMessage's
// writer and its checking reader. Internal to the application kit.
#pragma once

#include <cstring>
#include <string>

#include "platform/storage/files/EntryRef.h"
#include "platform/support/SupportDefs.h"

namespace message_format {

inline constexpr char kMagic[4] = {'V', 'K', 'M', 'S'};
inline constexpr uint32 kVersion = 1;
// Magic, version, body size.
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxBodySize = 0xFFFFFFFFu;
// Messages nested in messages: deep enough for any real record, shallow enough that the
// recursive reader cannot exhaust the stack on a hostile one.
inline constexpr int kMaxDepth = 64;

inline void AppendU32(std::string* bytes, uint32 value) {
    for (int i = 0; i < 4; i++) {
        bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

inline void AppendU64(std::string* bytes, uint64 value) {
    AppendU32(bytes, static_cast<uint32>(value));
    AppendU32(bytes, static_cast<uint32>(value >> 32));
}

// Reads little-endian values from a byte range; every read checks what is left first and
// fails, consuming nothing, when the range is too short.
class Reader {
public:
    Reader(const void* data, size_t size) : data_(static_cast<const uint8*>(data)), left_(size) {}

    size_t Left() const { return left_; }

    bool U8(uint8* value) {
        if (left_ < 1) {
            return false;
        }
        *value = data_[0];
        Skip(1);
        return true;
    }
    bool U32(uint32* value) {
        if (left_ < 4) {
            return false;
        }
        *value = uint32(data_[0]) | uint32(data_[1]) << 8 | uint32(data_[2]) << 16 |
                 uint32(data_[3]) << 24;
        Skip(4);
        return true;
    }
    bool U64(uint64* value) {
        uint32 low;
        uint32 high;
        if (left_ < 8) {
            return false;
        }
        U32(&low);
        U32(&high);
        *value = uint64(low) | uint64(high) << 32;
        return true;
    }
    bool Bytes(size_t count, std::string* value) {
        if (left_ < count) {
            return false;
        }
        value->assign(reinterpret_cast<const char*>(data_), count);
        Skip(count);
        return true;
    }
    bool Magic() {
        if (left_ < 4 || std::memcmp(data_, kMagic, 4) != 0) {
            return false;
        }
        Skip(4);
        return true;
    }

private:
    void Skip(size_t count) {
        data_ += count;
        left_ -= count;
    }

    const uint8* data_;
    size_t left_;
};

// Reads the magic and the version and gives the body size the header claims.
status_t ReadHeader(Reader* reader, uint32* bodySize);

// The size a value of a fixed-size type must have, or 0 for a type of any size.
size_t FixedSize(type_code type);

// Whether the bytes are a sound value of that type: the fixed size for fixed types, 0 or 1
// for a bool, a complete reference for B_REF_TYPE. A nested message is checked by BMessage.
bool ValueIsWellFormed(type_code type, const void* data, size_t size);

std::string EncodeRef(const entry_ref& ref);
// Decodes a value that ValueIsWellFormed accepted as a reference.
void DecodeRef(const void* data, size_t size, entry_ref* ref);

}  // namespace message_format
