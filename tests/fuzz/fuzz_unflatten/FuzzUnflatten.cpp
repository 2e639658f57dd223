// Unflatten and Salvage on any bytes: never a fault, never more memory than the input
// warrants, the same answer from memory and from a stream, a record that reads back writes
// back to the same bytes, and what a salvage keeps is a sound record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/app/Message.h"
#include "platform/support/Errors.h"

namespace {

// Reads every value of every field the way the program's readers do.
void Touch(const BMessage& message) {
    for (const std::string& name : message.FieldNames()) {
        type_code type = 0;
        int32 count = 0;
        if (message.GetInfo(name.c_str(), &type, &count) != B_OK) {
            std::abort();
        }
        for (int32 i = 0; i < count; i++) {
            const void* data;
            ssize_t size;
            if (message.FindData(name.c_str(), type, i, &data, &size) != B_OK) {
                std::abort();
            }
            std::string text;
            entry_ref ref;
            BPoint point;
            bool flag;
            int8 byte;
            int32 number;
            message.FindString(name.c_str(), i, &text);
            message.FindRef(name.c_str(), i, &ref);
            message.FindPoint(name.c_str(), i, &point);
            message.FindBool(name.c_str(), i, &flag);
            message.FindInt8(name.c_str(), i, &byte);
            message.FindInt32(name.c_str(), i, &number);
        }
        BMessage nested;
        message.FindMessage(name.c_str(), &nested);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BMessage message;
    const status_t status = message.Unflatten(data, size);

    // What a salvage keeps is a sound message: it writes out and reads back whole, and it is
    // everything for a record that reads whole.
    BMessage salvaged;
    const status_t salvageStatus = salvaged.Salvage(data, size);
    if ((salvageStatus == B_OK) != (status == B_OK)) {
        std::abort();
    }
    {
        std::string kept;
        BMessage again;
        if (salvaged.Flatten(&kept) != B_OK || again.Unflatten(kept.data(), kept.size()) != B_OK) {
            std::abort();
        }
        Touch(salvaged);
    }

    BMallocIO stream(std::string(reinterpret_cast<const char*>(data), size));
    BMessage fromStream;
    const status_t streamStatus = fromStream.Unflatten(&stream);
    // A stream may hold more after the record; memory must hold the record exactly.
    if (status == B_OK && streamStatus != B_OK) {
        std::abort();
    }
    if (status != B_OK) {
        if (!message.IsEmpty() || message.what != 0) {
            std::abort();  // a failed read leaves the message as it was
        }
        return 0;
    }
    std::string bytes;
    if (message.Flatten(&bytes) != B_OK ||
        bytes != std::string(reinterpret_cast<const char*>(data), size)) {
        std::abort();
    }
    std::string streamBytes;
    if (fromStream.Flatten(&streamBytes) != B_OK || streamBytes != bytes) {
        std::abort();
    }
    Touch(message);
    BMessage copy(message);
    std::string copyBytes;
    if (copy.Flatten(&copyBytes) != B_OK || copyBytes != bytes) {
        std::abort();
    }
    return 0;
}
