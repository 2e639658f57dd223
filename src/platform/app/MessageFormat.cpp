/*
 * Checks and converts the pieces of a flattened message: its header, the sizes of its values, and
 * file references. ReadHeader and ParseRef pull fields through a Reader, which fails rather than
 * read past the end, so a truncated input ends in an error return. ValueIsWellFormed and DecodeRef
 * both run ParseRef, so a reference is checked and decoded by the same rules, and EncodeRef writes
 * the layout they expect.
 */
#include "platform/app/MessageFormat.h"

#include "platform/support/Errors.h"

namespace message_format {

status_t ReadHeader(Reader* reader, uint32* bodySize) {
    uint32 version;
    if (!reader->Magic()) {
        return B_NOT_A_MESSAGE;
    }
    // bodySize is filled before the version is judged, and it is only the header's claim: nothing
    // here compares it with the bytes left.
    if (!reader->U32(&version) || !reader->U32(bodySize)) {
        return B_BAD_DATA;
    }
    if (version != kVersion) {
        return B_NOT_SUPPORTED;
    }
    return B_OK;
}

size_t FixedSize(type_code type) {
    switch (type) {
        case B_BOOL_TYPE:
        case B_INT8_TYPE:
        case B_UINT8_TYPE:
            return 1;
        case B_INT16_TYPE:
        case B_UINT16_TYPE:
            return 2;
        case B_INT32_TYPE:
        case B_UINT32_TYPE:
        case B_FLOAT_TYPE:
            return 4;
        case B_INT64_TYPE:
        case B_UINT64_TYPE:
        case B_DOUBLE_TYPE:
        case B_TIME_TYPE:
        case B_OFF_T_TYPE:
        case B_POINT_TYPE:
            return 8;
        default:
            return 0;
    }
}

namespace {

// A reference: device and directory (64 bits each), then the leaf name and the directory's
// path, each a 32-bit length and its bytes.
bool ParseRef(const void* data, size_t size, entry_ref* ref) {
    Reader reader(data, size);
    uint64 device;
    uint64 directory;
    uint32 nameLength;
    uint32 pathLength;
    std::string name;
    std::string path;
    // Each length must be read before the bytes it counts, and || stops at the first failure.
    // Leftover bytes are refused too: name "a" with path "/b" takes exactly 8+8+4+1+4+2 = 27
    // bytes.
    if (!reader.U64(&device) || !reader.U64(&directory) || !reader.U32(&nameLength) ||
        !reader.Bytes(nameLength, &name) || !reader.U32(&pathLength) ||
        !reader.Bytes(pathLength, &path) || reader.Left() != 0) {
        return false;
    }
    // The explicit length 2 keeps the NUL in the search set; built from the plain literal, the set
    // would hold only the slash. A slash is refused in the leaf name but not in the path.
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    // Null means check only. Since this comes after every check, a failed parse leaves the
    // caller's reference untouched.
    if (ref != nullptr) {
        ref->device = static_cast<dev_t>(device);
        ref->directory = static_cast<ino_t>(directory);
        ref->name = std::move(name);
        ref->directory_path = std::move(path);
    }
    return true;
}

}  // namespace

bool ValueIsWellFormed(type_code type, const void* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return false;
    }
    const size_t fixed = FixedSize(type);
    if (fixed != 0 && size != fixed) {
        return false;
    }
    if (type == B_BOOL_TYPE) {
        // The size check above has already made sure there is exactly one byte to read.
        const uint8 byte = *static_cast<const uint8*>(data);
        return byte == 0 || byte == 1;
    }
    if (type == B_REF_TYPE) {
        return ParseRef(data, size, nullptr);
    }
    return true;
}

std::string EncodeRef(const entry_ref& ref) {
    std::string bytes;
    // 24 is the fixed part: two 64-bit numbers and two 32-bit lengths.
    bytes.reserve(24 + ref.name.size() + ref.directory_path.size());
    AppendU64(&bytes, static_cast<uint64>(ref.device));
    AppendU64(&bytes, static_cast<uint64>(ref.directory));
    AppendU32(&bytes, static_cast<uint32>(ref.name.size()));
    bytes += ref.name;
    AppendU32(&bytes, static_cast<uint32>(ref.directory_path.size()));
    bytes += ref.directory_path;
    return bytes;
}

void DecodeRef(const void* data, size_t size, entry_ref* ref) {
    // The result is dropped, so a malformed value would leave *ref as it was without any report.
    ParseRef(data, size, ref);
}

}  // namespace message_format
