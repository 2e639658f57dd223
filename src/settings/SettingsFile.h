// Reading and writing the settings file.
//
// Writing never leaves a half-written or empty file behind: the record goes to a new file
// in the same directory, is flushed to the disk, and only then renamed over the old one. A
// crash or a full disk at any moment leaves either the old record or the new one.
#pragma once

#include <string>

#include "platform/app/Message.h"
#include "platform/support/SupportDefs.h"

namespace settings {

enum class ReadResult {
    NoDirectory,  // the settings directory cannot be found: nothing read, no first-run check
    NoFile,       // the file does not open: a first run
    Read,         // the file opened; `record` holds what could be read of it
};

// The settings file's path; B_ENTRY_NOT_FOUND when the settings directory is missing.
status_t SettingsPath(std::string* path);

// Reads the record. Whatever the file holds, `record` ends as a message: empty, or with the
// fields that a damaged file still yielded in whole.
ReadResult ReadRecord(BMessage* record);

// Replaces the settings file by the record. B_OK, or the status of the step that failed (the
// settings directory missing, the directory not writable, the disk full); the old file is
// then left as it was.
status_t WriteRecord(const BMessage& record);

}  // namespace settings
