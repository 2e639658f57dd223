// BRoster: launching other applications by signature or by file.
//
// A signature is looked up in the signature table (roster.conf in the user's mp3veskal
// configuration, then the shipped defaults), which names a desktop entry; its Exec line is
// expanded by the Desktop Entry rules and spawned with an argument vector, never a shell,
// detached from this process.
#pragma once

#include "platform/app/Message.h"
#include "platform/storage/EntryRef.h"

using team_id = int32;

class BRoster {
public:
    // Starts the application with that signature and hands it the message: the refs of a
    // B_REFS_RECEIVED message become its files, the "argv" strings after the first of a
    // B_ARGV_RECEIVED message its arguments. B_OK, or B_LAUNCH_FAILED_APP_NOT_FOUND (no
    // application for the signature), B_LAUNCH_FAILED_NO_DESKTOP_ENTRY,
    // B_LAUNCH_FAILED_BAD_EXEC, B_LAUNCH_FAILED_EXECUTABLE (cannot be spawned).
    status_t Launch(const char* signature, const BMessage* message = nullptr,
                    team_id* team = nullptr) const;
    // Opens the file with the preferred application of its type ("BEOS:TYPE", then
    // user.mime_type, then the type of its name).
    status_t Launch(const entry_ref* ref, const BMessage* message = nullptr,
                    team_id* team = nullptr) const;
};

extern const BRoster* be_roster;
