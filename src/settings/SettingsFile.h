// Reading and writing the settings file.
//
// Writing never leaves a half-written or empty file behind: the record goes to a new file
// in the same directory, is flushed to the disk, and only then renamed over the old one. A
// crash or a full disk at any moment leaves either the old record or the new one. A
// settings file that is a symbolic link to a regular file stays one (the file it points to
// is replaced); a link that points to nothing yet (a dotfile manager's) gets its file, made
// new and exclusively, never through another link; a link to anything else is left alone
// and the record is not saved.
#pragma once

#include <string>

#include "platform/app/Message.h"
#include "platform/support/SupportDefs.h"

namespace settings {

enum class ReadResult {
    NoDirectory,  // the settings directory cannot be found or made: nothing read, no first-run
                  // check
    NoFile,       // the file does not open: a first run
    Read,         // the file opened; `record` holds what could be read of it
};

// The settings file's path. A missing settings directory is made (mode 0700, its missing
// parents too); the status of making it when that fails.
status_t SettingsPath(std::string* path);

// Reads the record. Whatever the file holds, `record` ends as a message: empty, or with the
// fields that a damaged file still yielded in whole. When the settings path is a link whose
// file does not exist and cannot be made, standard error says so: nothing this run does
// will be kept.
ReadResult ReadRecord(BMessage* record);

// The first words of the text that tells why the settings were not saved.
inline constexpr const char* kSaveFailurePrefix = "Settings could not be saved: ";

// Replaces the settings file by the record. B_OK, or the status of the step that failed (the
// settings directory missing and not to be made, the directory not writable, the disk full,
// the settings path a directory or a link to something other than a regular file); the old
// file is then left as it was, the user is told on standard error ("mp3veskal: " and the
// text), and `failure`, when given, receives the text for a status line: "Settings could
// not be saved: " and the reason, with the path. `failure` is emptied on success.
status_t WriteRecord(const BMessage& record, std::string* failure = nullptr);

// Replaces the file at `path` by the record, as WriteRecord does, reporting nothing.
status_t WriteRecordAt(const std::string& path, const BMessage& record);

}  // namespace settings
