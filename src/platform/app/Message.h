// BMessage: a command code and typed fields by name, several values a name in order.
//
// Find* give the first value (or the one at `index`) and B_OK, or B_NAME_NOT_FOUND when the
// field is missing, B_BAD_TYPE when it holds another type, B_BAD_INDEX past its end.
// Copies are deep. Flatten and Unflatten read and write the record format documented in
// docs/message-format.md; Unflatten checks every length and count against what is left and
// answers a malformed record with B_BAD_DATA (B_NOT_A_MESSAGE when the bytes are no record
// at all, B_NOT_SUPPORTED for a later version of the format), never reading out of bounds;
// a record that fails leaves the message as it was. Add* answer B_BAD_VALUE for an empty
// name or a malformed value, B_BAD_TYPE when the name holds values of another type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/storage/files/EntryRef.h"
#include "platform/support/DataIO.h"
#include "platform/support/Point.h"
#include "platform/support/SupportDefs.h"

namespace message_format {
class Reader;
}

class BMessage {
public:
    uint32 what = 0;

    BMessage();
    explicit BMessage(uint32 command);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    BMessage(BMessage&& other) noexcept;
    BMessage& operator=(BMessage&& other) noexcept;
    ~BMessage();

    status_t AddString(const char* name, const std::string& value);
    status_t AddInt8(const char* name, int8 value);
    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddBool(const char* name, bool value);
    status_t AddFloat(const char* name, float value);
    status_t AddPoint(const char* name, BPoint value);
    status_t AddRef(const char* name, const entry_ref& value);
    status_t AddMessage(const char* name, const BMessage& value);
    status_t AddData(const char* name, type_code type, const void* data, ssize_t size);

    status_t FindString(const char* name, int32 index, std::string* value) const;
    status_t FindString(const char* name, std::string* value) const;
    status_t FindInt8(const char* name, int32 index, int8* value) const;
    status_t FindInt8(const char* name, int8* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindFloat(const char* name, float* value) const;
    status_t FindPoint(const char* name, int32 index, BPoint* value) const;
    status_t FindPoint(const char* name, BPoint* value) const;
    status_t FindRef(const char* name, int32 index, entry_ref* value) const;
    status_t FindRef(const char* name, entry_ref* value) const;
    status_t FindMessage(const char* name, BMessage* value) const;
    status_t FindData(const char* name, type_code type, int32 index, const void** data,
                      ssize_t* size) const;

    // The type and count of values of a field; B_NAME_NOT_FOUND when it is missing.
    status_t GetInfo(const char* name, type_code* type, int32* count) const;
    // The names of the fields in the order they were first added.
    std::vector<std::string> FieldNames() const;
    int32 CountNames() const;
    bool IsEmpty() const;
    void MakeEmpty();
    status_t RemoveName(const char* name);

    status_t Flatten(BDataIO* stream) const;
    status_t Flatten(std::string* bytes) const;
    status_t Unflatten(BDataIO* stream);
    status_t Unflatten(const void* data, size_t size);
    // Reads what a damaged record still yields soundly, field by field: a body size that
    // does not match what follows is passed over, a field whose value is malformed, or
    // whose name was already read, is skipped, and reading stops at the first field that
    // runs past the end. B_OK for a sound record; otherwise the status of what was wrong,
    // with the message holding the fields that were whole (other magic or version: none).
    status_t Salvage(const void* data, size_t size);

private:
    struct Field;
    // Reads what follows a record's header; `depth` counts the messages it is nested in.
    // With `salvage`, keeps what can be read soundly as Salvage() describes.
    status_t UnflattenBody(message_format::Reader* reader, int depth, bool salvage = false);
    // Whether the bytes are a whole record that may sit `depth` levels down.
    static status_t CheckNested(const void* data, size_t size, int depth);

    std::vector<Field> fields_;
};
