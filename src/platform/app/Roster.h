// BRoster: launching other applications by signature or by file.
//
// A signature is looked up in the signature table (roster.conf in the user's mp3veskal
// configuration, then the built-in defaults; README.md describes it), which names a desktop
// entry, the user's default application for a MIME type (by the freedesktop mimeapps.list
// rules), or an Exec line. The Exec line is expanded by the Desktop Entry rules and spawned
// with an argument vector, never a shell, detached from this process: a session of its own,
// its output on /dev/null, reaped when it ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/app/Message.h"
#include "platform/storage/files/EntryRef.h"

using team_id = int32;

class BRoster {
public:
    // Starts the application with that signature and hands it the message: the refs of a
    // B_REFS_RECEIVED message become its files (paths, or file URIs for %u and %U), the
    // "argv" strings after the first of a B_ARGV_RECEIVED message its arguments. Files that
    // one command line cannot hold (or several for a line that takes one file) are handed
    // over as one temporary playlist. `team` receives the process id.
    // B_OK, or: B_BAD_VALUE (no signature); B_LAUNCH_FAILED_APP_NOT_FOUND (no application for
    // the signature); B_LAUNCH_FAILED_NO_DESKTOP_ENTRY (the desktop entry named is missing,
    // unreadable, hidden or no application); B_LAUNCH_FAILED_BAD_EXEC (its Exec line is
    // malformed); B_LAUNCH_FAILED_EXECUTABLE (the program cannot be found or started); the
    // status of a failed playlist write.
    // An application of ours that runs already under the signature and listens on its port
    // (AppPort) is not started again: it gets the message (none for a null one), `team` its
    // process id, and the status is its answer: B_OK once the message is queued.
    status_t Launch(const char* signature, const BMessage* message = nullptr,
                    team_id* team = nullptr) const;
    // The same launch as with a B_REFS_RECEIVED message of `count` refs, `refAt(i)` giving
    // each in order, for lists of any length: the message is built only for an application
    // of ours that runs already; a program started gets the files straight from the refs
    // (as arguments when they fit one command line, else written once into the playlist).
    status_t LaunchRefs(const char* signature, size_t count,
                        const std::function<const entry_ref&(size_t)>& refAt,
                        team_id* team = nullptr) const;
    // Opens the file with the preferred application of its type ("BEOS:TYPE", then
    // user.mime_type, then the type of its name): the signature table's entry for the type
    // when it has one (the query file type), else the user's default application for it.
    // The refs of a B_REFS_RECEIVED message go along. B_ENTRY_NOT_FOUND for a missing file,
    // B_LAUNCH_FAILED_NO_PREFERRED_APP when no application takes the type, else as above.
    status_t Launch(const entry_ref* ref, const BMessage* message = nullptr,
                    team_id* team = nullptr) const;
    // What the user calls the application the signature launches: its desktop entry's
    // Name, or for an Exec line its program's file name; "" when there is none.
    std::string AppName(const char* signature) const;
    // Why a launch of the signature failed with `status`, in words that name what to change:
    // roster.conf's "none" for it, the desktop entry that is missing, the MIME type that has
    // no default application; else the status's text.
    std::string FailureText(const char* signature, status_t status) const;
};

extern const BRoster* be_roster;
