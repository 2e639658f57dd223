/*
 * Holds a message as a command number plus a table of named, typed fields, and turns it into one
 * flat byte record and back. The typed Add calls encode their value and go through AddData, which
 * checks it and stores the bytes; the typed Find calls get those bytes from FindData and decode
 * them. Flatten writes the table after a header that gives the body's size, and both Unflatten
 * forms end in UnflattenBody, which applies the same value checks as AddData. Nested messages are
 * held as complete flattened records, so CheckNested and UnflattenBody call each other, with a
 * depth count that ends the recursion. Nothing here takes a lock.
 */
#include "platform/app/Message.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/app/MessageFormat.h"
#include "platform/support/Errors.h"

// Every value is held as the bytes it has in the flattened record, so a copy is a plain deep
// copy, Flatten writes the bytes as they stand, and FindData can hand out a pointer to them.
// A field always has a value; the first is kept apart so that the common field of one value
// costs no list of its own.
struct BMessage::Field {
    std::string name;
    // One type for all the values: AddData refuses a value of another type under the same name.
    type_code type = 0;
    std::string first;
    std::vector<std::string> more;

    size_t Count() const { return 1 + more.size(); }
    // The index must be below Count, as nothing is checked here. Index 0 is `first` and index 3 is
    // more[2].
    const std::string& At(size_t index) const { return index == 0 ? first : more[index - 1]; }
};

namespace {

using message_format::AppendU32;
using message_format::AppendU64;

// A template so that the same scan serves const and non-const callers: the returned pointer is
// const when the table is. It points into the vector, so it holds only until the table next
// changes.
template <typename Fields>
auto FindField(Fields& fields, const char* name) -> decltype(&fields.front()) {
    for (auto& field : fields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

}  // namespace

// The constructors, assignments and destructor are defined here because the table's vector needs
// the complete Field, which only this file defines.
BMessage::BMessage() = default;

BMessage::BMessage(uint32 command) : what(command) {}

BMessage::BMessage(const BMessage& other) = default;

BMessage& BMessage::operator=(const BMessage& other) = default;

// A moved-from message is left empty.
BMessage::BMessage(BMessage&& other) noexcept
    : what(std::exchange(other.what, 0)), fields_(std::move(other.fields_)) {
    other.fields_.clear();
}

BMessage& BMessage::operator=(BMessage&& other) noexcept {
    // Without this test a message moved onto itself would have its command set to 0 and its fields
    // cleared.
    if (this != &other) {
        what = std::exchange(other.what, 0);
        fields_ = std::move(other.fields_);
        // A vector that was assigned from by a move is only promised to be valid, not empty, so it
        // is emptied explicitly.
        other.fields_.clear();
    }
    return *this;
}

BMessage::~BMessage() = default;

// Adds a value to the end of the named field, creating the field if there is none. Every check
// comes before the change, so a failed call leaves the message as it was.
status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t size) {
    // B_ANY_TYPE is refused because FindData takes it as "whatever type the field has"; no stored
    // field may carry it.
    if (name == nullptr || *name == '\0' || std::strlen(name) > message_format::kMaxNameLength ||
        size < 0 || (data == nullptr && size > 0) || type == B_ANY_TYPE) {
        return B_BAD_VALUE;
    }
    // A nested message counts one level down, so whatever can be built can be read back.
    if (type == B_MESSAGE_TYPE
            ? CheckNested(data, static_cast<size_t>(size), 1) != B_OK
            : !message_format::ValueIsWellFormed(type, data, static_cast<size_t>(size))) {
        return B_BAD_VALUE;
    }
    Field* field = FindField(fields_, name);
    // The bytes are copied before the table changes, so `data` may even be a pointer that FindData
    // gave out from this same message.
    std::string value(static_cast<const char*>(data), static_cast<size_t>(size));
    if (field == nullptr) {
        fields_.push_back({name, type, std::move(value), {}});
    } else if (field->type != type) {
        return B_BAD_TYPE;
    } else {
        field->more.push_back(std::move(value));
    }
    return B_OK;
}

status_t BMessage::AddString(const char* name, const std::string& value) {
    // No terminator is stored: the length is the size that FindData reports.
    return AddData(name, B_STRING_TYPE, value.data(), static_cast<ssize_t>(value.size()));
}

status_t BMessage::AddInt8(const char* name, int8 value) {
    return AddData(name, B_INT8_TYPE, &value, 1);
}

status_t BMessage::AddInt32(const char* name, int32 value) {
    std::string bytes;
    // Goes through AppendU32 and not the integer's own memory, so that the stored bytes have the
    // order LoadU32 reads, whatever the machine's order.
    AppendU32(&bytes, static_cast<uint32>(value));
    return AddData(name, B_INT32_TYPE, bytes.data(), 4);
}

status_t BMessage::AddInt64(const char* name, int64 value) {
    std::string bytes;
    AppendU64(&bytes, static_cast<uint64>(value));
    return AddData(name, B_INT64_TYPE, bytes.data(), 8);
}

status_t BMessage::AddBool(const char* name, bool value) {
    const uint8 byte = value ? 1 : 0;
    return AddData(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddFloat(const char* name, float value) {
    uint32 bits;
    // Copies the bit pattern; a cast would convert the number and lose its fraction.
    std::memcpy(&bits, &value, 4);
    std::string bytes;
    AppendU32(&bytes, bits);
    return AddData(name, B_FLOAT_TYPE, bytes.data(), 4);
}

status_t BMessage::AddPoint(const char* name, BPoint value) {
    uint32 x;
    uint32 y;
    std::memcpy(&x, &value.x, 4);
    std::memcpy(&y, &value.y, 4);
    std::string bytes;
    // x comes first, then y, four bytes each; FindPoint relies on this order.
    AppendU32(&bytes, x);
    AppendU32(&bytes, y);
    return AddData(name, B_POINT_TYPE, bytes.data(), 8);
}

status_t BMessage::AddRef(const char* name, const entry_ref& value) {
    const std::string bytes = message_format::EncodeRef(value);
    return AddData(name, B_REF_TYPE, bytes.data(), static_cast<ssize_t>(bytes.size()));
}

// Stores a snapshot: later changes to `value` do not show in this message. The bytes are made
// before the field is added, so a message can also be added to itself.
status_t BMessage::AddMessage(const char* name, const BMessage& value) {
    std::string bytes;
    const status_t status = value.Flatten(&bytes);
    if (status != B_OK) {
        return status;
    }
    return AddData(name, B_MESSAGE_TYPE, bytes.data(), static_cast<ssize_t>(bytes.size()));
}

// Hands out a pointer into the message's own storage, with no copy. It holds only until the
// message is changed or destroyed; even adding another field may move the bytes. On an error
// neither output is written.
status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* size) const {
    if (name == nullptr || data == nullptr || size == nullptr) {
        return B_BAD_VALUE;
    }
    const Field* field = FindField(fields_, name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    if (type != B_ANY_TYPE && field->type != type) {
        return B_BAD_TYPE;
    }
    // With three values, indexes 0 to 2 are found and 3 gives B_BAD_INDEX.
    if (index < 0 || static_cast<size_t>(index) >= field->Count()) {
        return B_BAD_INDEX;
    }
    const std::string& value = field->At(static_cast<size_t>(index));
    *data = value.data();
    *size = static_cast<ssize_t>(value.size());
    return B_OK;
}

namespace {

// Least significant byte first: the bytes 2, 1, 0, 0 give 2 + 1 * 256 = 258.
uint32 LoadU32(const uint8* bytes) {
    return uint32(bytes[0]) | uint32(bytes[1]) << 8 | uint32(bytes[2]) << 16 |
           uint32(bytes[3]) << 24;
}

float LoadFloat(const uint8* bytes) {
    const uint32 bits = LoadU32(bytes);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// One value of a fixed-size type, decoded from its N bytes; the size was checked when it was
// added. A null value only asks whether the field is there.
template <size_t N, typename T, typename Decode>
status_t FindFixed(const BMessage& message, const char* name, type_code type, int32 index, T* value,
                   Decode decode) {
    // `type` must be the exact type and not B_ANY_TYPE: N bytes are copied below without a look at
    // `size`, which is right only for a type whose values are N bytes long.
    const void* data;
    ssize_t size;
    const status_t status = message.FindData(name, type, index, &data, &size);
    if (status == B_OK && value != nullptr) {
        uint8 bytes[N];
        std::memcpy(bytes, data, N);
        *value = decode(bytes);
    }
    return status;
}

}  // namespace

status_t BMessage::FindString(const char* name, int32 index, std::string* value) const {
    const void* data;
    ssize_t size;
    const status_t status = FindData(name, B_STRING_TYPE, index, &data, &size);
    // As in FindFixed, a null `value` only asks whether the string is there; on an error the
    // caller's string is left alone.
    if (status == B_OK && value != nullptr) {
        value->assign(static_cast<const char*>(data), static_cast<size_t>(size));
    }
    return status;
}

status_t BMessage::FindString(const char* name, std::string* value) const {
    return FindString(name, 0, value);
}

status_t BMessage::FindInt8(const char* name, int32 index, int8* value) const {
    return FindFixed<1>(*this, name, B_INT8_TYPE, index, value,
                        [](const uint8* bytes) { return static_cast<int8>(bytes[0]); });
}

status_t BMessage::FindInt8(const char* name, int8* value) const {
    return FindInt8(name, 0, value);
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const {
    return FindFixed<4>(*this, name, B_INT32_TYPE, index, value,
                        [](const uint8* bytes) { return static_cast<int32>(LoadU32(bytes)); });
}

status_t BMessage::FindInt32(const char* name, int32* value) const {
    return FindInt32(name, 0, value);
}

status_t BMessage::FindInt64(const char* name, int64* value) const {
    return FindFixed<8>(*this, name, B_INT64_TYPE, 0, value, [](const uint8* bytes) {
        // The low half comes first: halves of 5 and 1 give 5 + 4294967296 = 4294967301. The high
        // half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
        return static_cast<int64>(uint64(LoadU32(bytes)) | uint64(LoadU32(bytes + 4)) << 32);
    });
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const {
    return FindFixed<1>(*this, name, B_BOOL_TYPE, index, value,
                        [](const uint8* bytes) { return bytes[0] != 0; });
}

status_t BMessage::FindBool(const char* name, bool* value) const {
    return FindBool(name, 0, value);
}

status_t BMessage::FindFloat(const char* name, float* value) const {
    return FindFixed<4>(*this, name, B_FLOAT_TYPE, 0, value, LoadFloat);
}

status_t BMessage::FindPoint(const char* name, int32 index, BPoint* value) const {
    return FindFixed<8>(*this, name, B_POINT_TYPE, index, value, [](const uint8* bytes) {
        return BPoint(LoadFloat(bytes), LoadFloat(bytes + 4));
    });
}

status_t BMessage::FindPoint(const char* name, BPoint* value) const {
    return FindPoint(name, 0, value);
}

status_t BMessage::FindRef(const char* name, int32 index, entry_ref* value) const {
    const void* data;
    ssize_t size;
    // A ref's bytes have no fixed length, so it cannot go through FindFixed.
    const status_t status = FindData(name, B_REF_TYPE, index, &data, &size);
    if (status == B_OK && value != nullptr) {
        message_format::DecodeRef(data, static_cast<size_t>(size), value);
    }
    return status;
}

status_t BMessage::FindRef(const char* name, entry_ref* value) const {
    return FindRef(name, 0, value);
}

// Looks only at the field's first value. What `value` held before is replaced, its command
// included.
status_t BMessage::FindMessage(const char* name, BMessage* value) const {
    const void* data;
    ssize_t size;
    const status_t status = FindData(name, B_MESSAGE_TYPE, 0, &data, &size);
    if (status != B_OK || value == nullptr) {
        return status;
    }
    return value->Unflatten(data, static_cast<size_t>(size));
}

// Either output may be null when the caller does not want it. A count is at least 1, since a field
// without values does not exist.
status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const {
    if (name == nullptr) {
        return B_BAD_VALUE;
    }
    const Field* field = FindField(fields_, name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    if (type != nullptr) {
        *type = field->type;
    }
    if (count != nullptr) {
        *count = static_cast<int32>(field->Count());
    }
    return B_OK;
}

// The names come in the order in which they were first added; each appears once, however many
// values it has.
std::vector<std::string> BMessage::FieldNames() const {
    std::vector<std::string> names;
    names.reserve(fields_.size());
    for (const Field& field : fields_) {
        names.push_back(field.name);
    }
    return names;
}

// Counts fields, not values: one name with three values counts as 1.
int32 BMessage::CountNames() const {
    return static_cast<int32>(fields_.size());
}

bool BMessage::IsEmpty() const {
    return fields_.empty();
}

// Drops the fields but keeps the command in `what`.
void BMessage::MakeEmpty() {
    fields_.clear();
}

// Removes the field with all its values; the others keep their order.
status_t BMessage::RemoveName(const char* name) {
    if (name == nullptr) {
        return B_BAD_VALUE;
    }
    const auto it = std::find_if(fields_.begin(), fields_.end(),
                                 [name](const Field& field) { return field.name == name; });
    if (it == fields_.end()) {
        return B_NAME_NOT_FOUND;
    }
    fields_.erase(it);
    return B_OK;
}

// The body is built first because the header states its size. It holds the command and the field
// count, then for each field its type, name length, name, value count and the values, each after
// its size. One int32 named "id" makes 8 + (4 + 1 + 2 + 4) + (4 + 4) = 27 bytes.
status_t BMessage::Flatten(std::string* bytes) const {
    if (bytes == nullptr) {
        return B_BAD_VALUE;
    }
    std::string body;
    AppendU32(&body, what);
    AppendU32(&body, static_cast<uint32>(fields_.size()));
    for (const Field& field : fields_) {
        AppendU32(&body, field.type);
        // The length has a single byte, so the name limit AddData checks must not exceed 255.
        body.push_back(static_cast<char>(field.name.size()));
        body += field.name;
        AppendU32(&body, static_cast<uint32>(field.Count()));
        for (size_t i = 0; i < field.Count(); i++) {
            const std::string& value = field.At(i);
            AppendU32(&body, static_cast<uint32>(value.size()));
            body += value;
        }
    }
    // Checked before the size is narrowed to 32 bits for the header, and before the caller's
    // string is touched.
    if (body.size() > message_format::kMaxBodySize) {
        return B_NO_MEMORY;
    }
    bytes->clear();
    bytes->reserve(message_format::kHeaderSize + body.size());
    bytes->append(message_format::kMagic, 4);
    AppendU32(bytes, message_format::kVersion);
    AppendU32(bytes, static_cast<uint32>(body.size()));
    *bytes += body;
    return B_OK;
}

status_t BMessage::Flatten(BDataIO* stream) const {
    if (stream == nullptr) {
        return B_BAD_VALUE;
    }
    // Flattened in memory first, so a message that cannot be flattened writes nothing. A stream
    // that fails midway may already hold part of the record.
    std::string bytes;
    const status_t status = Flatten(&bytes);
    if (status != B_OK) {
        return status;
    }
    size_t written = 0;
    // A stream may take fewer bytes than it is offered, so the rest is offered again.
    while (written < bytes.size()) {
        const ssize_t count = stream->Write(bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            return static_cast<status_t>(count);
        }
        // A stream that takes nothing without reporting an error would keep this loop going
        // forever.
        if (count == 0) {
            return B_IO_ERROR;
        }
        written += static_cast<size_t>(count);
    }
    return B_OK;
}

status_t BMessage::Unflatten(const void* data, size_t size) {
    if (data == nullptr && size > 0) {
        return B_BAD_VALUE;
    }
    message_format::Reader reader(data, size);
    uint32 bodySize;
    status_t status = message_format::ReadHeader(&reader, &bodySize);
    if (status != B_OK) {
        return status;
    }
    // The record must fill the buffer exactly: both missing and surplus bytes are refused.
    if (reader.Left() != bodySize) {
        return B_BAD_DATA;
    }
    return UnflattenBody(&reader, 0);
}

namespace {

// Fills the bytes from `have` to their end from the stream; a stream that ends first holds no
// whole record.
status_t ReadRest(BDataIO* stream, std::string* bytes, size_t* have) {
    // The caller sizes the string beforehand. `have` moves on with each read, so it is right even
    // when a later read fails.
    while (*have < bytes->size()) {
        const ssize_t count = stream->Read(bytes->data() + *have, bytes->size() - *have);
        if (count < 0) {
            return static_cast<status_t>(count);
        }
        if (count == 0) {
            return B_BAD_DATA;
        }
        *have += static_cast<size_t>(count);
    }
    return B_OK;
}

}  // namespace

// Asks the stream for no byte beyond the record, so records written one after another can be read
// by repeated calls.
status_t BMessage::Unflatten(BDataIO* stream) {
    if (stream == nullptr) {
        return B_BAD_VALUE;
    }
    // Read the header first, then the body in bounded steps: a record that claims more
    // bytes than the stream holds costs no more memory than the stream gave.
    std::string bytes(message_format::kHeaderSize, '\0');
    size_t have = 0;
    const status_t header = ReadRest(stream, &bytes, &have);
    if (header != B_OK) {
        return header;
    }
    uint32 bodySize;
    {
        message_format::Reader reader(bytes.data(), bytes.size());
        const status_t status = message_format::ReadHeader(&reader, &bodySize);
        if (status != B_OK) {
            return status;
        }
    }
    const size_t total = message_format::kHeaderSize + size_t(bodySize);
    constexpr size_t kStep = 64 * 1024;
    while (have < total) {
        // The buffer grows by 64 KiB at first and then doubles: with 100,000 bytes read it grows
        // to 200,000, or to `total` if that is less. Doubling keeps the copying in proportion to
        // the record's size.
        bytes.resize(std::min(total, have + std::max(kStep, have)));
        const status_t body = ReadRest(stream, &bytes, &have);
        if (body != B_OK) {
            return body;
        }
    }
    bytes.resize(total);
    return Unflatten(bytes.data(), bytes.size());
}

// Takes the fields that can still be read from a damaged record. B_BAD_DATA may therefore come
// with a message that has been changed and filled; B_OK means that nothing was wrong. With an
// unreadable header the message stays as it was.
status_t BMessage::Salvage(const void* data, size_t size) {
    if (data == nullptr && size > 0) {
        return B_BAD_VALUE;
    }
    message_format::Reader reader(data, size);
    uint32 bodySize;
    const status_t status = message_format::ReadHeader(&reader, &bodySize);
    if (status != B_OK) {
        return status;
    }
    // Noted now, because reading the body uses up the bytes that are compared here.
    const bool sized = reader.Left() == bodySize;
    const status_t body = UnflattenBody(&reader, 0, true);
    return body != B_OK ? body : sized ? B_OK : B_BAD_DATA;
}

// `depth` is 0 for the outermost message and one more for each level inside. A strict read returns
// at the first fault; a salvage clears `sound`, drops the faulty field and goes on for as long as
// it knows where the next one begins.
status_t BMessage::UnflattenBody(message_format::Reader* reader, int depth, bool salvage) {
    // Build into a fresh table and take it only when the whole record is sound, so a
    // malformed record leaves the message as it was (a salvage takes what was whole).
    std::vector<Field> parsed;
    std::unordered_set<std::string_view> names;
    uint32 command;
    uint32 fieldCount;
    if (!reader->U32(&command) || !reader->U32(&fieldCount)) {
        return B_BAD_DATA;
    }
    // Each field takes at least its type, a name of one byte and its length, and a count.
    if (fieldCount > reader->Left() / 10 && !salvage) {
        return B_BAD_DATA;
    }
    // Bounded by the bytes present and not only by the claimed count: a salvage with 35 bytes left
    // and a claim of a million fields reserves 3.
    parsed.reserve(std::min<size_t>(fieldCount, reader->Left() / 10));
    bool sound = true;
    // A strict read gets here only with every field sound; a salvage may come early, with the
    // fields kept so far.
    const auto take = [&] {
        what = command;
        fields_ = std::move(parsed);
        return sound ? B_OK : B_BAD_DATA;
    };
    for (uint32 i = 0; i < fieldCount; i++) {
        Field field;
        uint8 nameLength;
        uint32 valueCount;
        // Each value takes at least the four bytes of its size, so 40 bytes left allow 10 values
        // at most. That bounds the reserve below, and refusing a count of 0 keeps `valueCount - 1`
        // from wrapping around.
        if (!reader->U32(&field.type) || !reader->U8(&nameLength) || nameLength == 0 ||
            !reader->Bytes(nameLength, &field.name) || !reader->U32(&valueCount) ||
            valueCount == 0 || valueCount > reader->Left() / 4) {
            // Where the next field would begin is no longer known.
            if (!salvage) {
                return B_BAD_DATA;
            }
            sound = false;
            return take();
        }
        // Names are looked up as C strings, so one with a zero byte inside could not be found. The
        // verdict is only noted here: the values must still be read to reach the next field.
        bool wellFormed = field.type != B_ANY_TYPE && field.name.find('\0') == std::string::npos;
        field.more.reserve(valueCount - 1);
        for (uint32 v = 0; v < valueCount; v++) {
            uint32 valueSize;
            std::string value;
            if (!reader->U32(&valueSize) || !reader->Bytes(valueSize, &value)) {
                if (!salvage) {
                    return B_BAD_DATA;
                }
                // The field cut off here is dropped whole, even if some of its values were read;
                // the fields before it are kept.
                sound = false;
                return take();
            }
            if (field.type == B_MESSAGE_TYPE) {
                // After the first bad value the checks are skipped, but the loop still reads the
                // remaining values to keep its place.
                wellFormed =
                    wellFormed && CheckNested(value.data(), value.size(), depth + 1) == B_OK;
            } else {
                wellFormed = wellFormed && message_format::ValueIsWellFormed(
                                               field.type, value.data(), value.size());
            }
            if (v == 0) {
                field.first = std::move(value);
            } else {
                field.more.push_back(std::move(value));
            }
        }
        // Of two fields with the same name a salvage keeps the first sound one; a malformed field
        // never enters `names`, so it does not block a later sound one.
        if (!wellFormed || names.contains(field.name)) {
            if (!salvage) {
                return B_BAD_DATA;
            }
            sound = false;
            continue;  // the framing held: the next field can still be read
        }
        if (parsed.size() == parsed.capacity()) {
            // The views in `names` point into the strings of `parsed`: rebuild them after
            // the vector moves (only a salvage of a record that claimed too few bytes).
            parsed.push_back(std::move(field));
            // Moving a string can move its characters too, since short ones are usually kept
            // inside the object itself; the old views would then dangle.
            names.clear();
            for (const Field& kept : parsed) {
                names.insert(kept.name);
            }
            continue;
        }
        // Stored first and entered in `names` afterwards, so that the view points to the string's
        // final place and not into the local `field`.
        parsed.push_back(std::move(field));
        // Names are checked through a set: a record of many fields must not cost their
        // square. The views point into `parsed`, whose strings no longer move once reserved.
        names.insert(parsed.back().name);
    }
    // Bytes after the last announced field mean that the count or the framing is wrong.
    if (reader->Left() != 0) {
        if (!salvage) {
            return B_BAD_DATA;
        }
        sound = false;
    }
    return take();
}

// Reads the nested record into a message that is then thrown away; only the verdict counts.
// UnflattenBody calls back here with one level more for each message inside.
status_t BMessage::CheckNested(const void* data, size_t size, int depth) {
    // Tested before anything is read, which bounds the recursion and so the stack. A message at
    // depth kMaxDepth still passes, one level deeper does not.
    if (depth > message_format::kMaxDepth) {
        return B_BAD_DATA;
    }
    message_format::Reader reader(data, size);
    uint32 bodySize;
    // The nested record must fill its value exactly, as Unflatten demands of an outer one.
    if (message_format::ReadHeader(&reader, &bodySize) != B_OK || reader.Left() != bodySize) {
        return B_BAD_DATA;
    }
    BMessage nested;
    return nested.UnflattenBody(&reader, depth);
}
