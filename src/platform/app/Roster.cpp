#include "platform/app/Roster.h"

#include <sys/stat.h>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/app/PortClient.h"
#include "platform/app/launch/DesktopEntry.h"
#include "platform/app/launch/ExecLine.h"
#include "platform/app/launch/FileType.h"
#include "platform/app/launch/MimeApps.h"
#include "platform/app/launch/SignatureTable.h"
#include "platform/app/launch/Spawn.h"
#include "platform/app/launch/TemporaryPlaylist.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

const BRoster theRoster;

using launch::Application;

// An application ready to start: its parsed Exec line and what the line may refer to.
struct Program {
    launch::ExecLine line;
    launch::ExecContext context;
};

status_t FromEntry(const launch::DesktopEntry& entry, Program* program) {
    program->context = {entry.name, entry.icon, entry.path};
    return launch::ExecLine::Parse(entry.exec, &program->line);
}

status_t Resolve(const Application& application, Program* program) {
    switch (application.kind) {
        case Application::Kind::kNone:
            return B_LAUNCH_FAILED_APP_NOT_FOUND;
        case Application::Kind::kExec:
            return launch::ExecLine::Parse(application.value, &program->line);
        case Application::Kind::kDesktopFile: {
            const std::string path = application.value[0] == '/'
                                         ? application.value
                                         : launch::FindDesktopFile(application.value);
            launch::DesktopEntry entry;
            if (path.empty() || launch::ReadDesktopEntry(path, &entry) != B_OK || entry.hidden) {
                return B_LAUNCH_FAILED_NO_DESKTOP_ENTRY;
            }
            if (!launch::IsUsable(entry)) {
                return B_LAUNCH_FAILED_EXECUTABLE;  // its TryExec program is not there
            }
            return FromEntry(entry, program);
        }
        case Application::Kind::kDefaultFor: {
            const launch::DefaultApplication found =
                launch::DefaultApplicationFor(application.value);
            if (found.found) {
                return FromEntry(found.entry, program);
            }
            return found.namedMissing ? B_LAUNCH_FAILED_NO_DESKTOP_ENTRY
                                      : B_LAUNCH_FAILED_APP_NOT_FOUND;
        }
    }
    return B_LAUNCH_FAILED_APP_NOT_FOUND;
}

// What the message hands the application: files (from refs) or plain arguments (from argv).
struct Items {
    std::vector<std::string> files;
    std::vector<std::string> arguments;
};

Items ItemsOf(const BMessage* message) {
    Items items;
    if (message == nullptr) {
        return items;
    }
    if (message->what == B_REFS_RECEIVED) {
        type_code type;
        int32 count = 0;
        if (message->GetInfo("refs", &type, &count) == B_OK && type == B_REF_TYPE) {
            items.files.reserve(static_cast<size_t>(count));
            entry_ref ref;
            for (int32 i = 0; i < count; i++) {
                if (message->FindRef("refs", i, &ref) == B_OK && !ref.name.empty()) {
                    items.files.push_back(ref.Path());
                }
            }
        }
    } else if (message->what == B_ARGV_RECEIVED) {
        std::string argument;
        for (int32 i = 1; message->FindString("argv", i, &argument) == B_OK; i++) {
            items.arguments.push_back(argument);
        }
    }
    return items;
}

bool WantsUris(char code) {
    return code == 'u' || code == 'U';
}

status_t Start(const Program& program, const Items& items, team_id* team) {
    const char code = program.line.FileCode();
    std::vector<std::string> values = items.arguments;
    for (const std::string& file : items.files) {
        values.push_back(WantsUris(code) ? launch::FileUri(file) : file);
    }
    std::vector<std::string> argv = program.line.Expand(values, program.context);

    // One start, nothing dropped: several files for a line that takes one, or more than the
    // system lets one command line hold, go over as one playlist file.
    const bool oneFileOnly = code == 'f' || code == 'u';
    if (!items.files.empty() &&
        ((oneFileOnly && items.files.size() > 1) || !launch::FitsArgumentLimit(argv))) {
        std::vector<std::string> entries;
        entries.reserve(items.files.size());
        for (const std::string& file : items.files) {
            const bool breaksLine = file.find_first_of("\r\n") != std::string::npos;
            entries.push_back(WantsUris(code) || breaksLine ? launch::FileUri(file) : file);
        }
        std::string playlist;
        const status_t status = launch::WriteTemporaryPlaylist(entries, &playlist);
        if (status != B_OK) {
            return status;
        }
        values = items.arguments;
        values.push_back(WantsUris(code) ? launch::FileUri(playlist) : playlist);
        argv = program.line.Expand(values, program.context);
    }

    pid_t pid = -1;
    const status_t status = launch::SpawnDetached(argv, &pid);
    if (status == B_OK && team != nullptr) {
        *team = static_cast<team_id>(pid);
    }
    return status;
}

status_t LaunchApplication(const Application& application, const BMessage* message, team_id* team) {
    Program program;
    const status_t status = Resolve(application, &program);
    if (status != B_OK) {
        return status;
    }
    return Start(program, ItemsOf(message), team);
}

}  // namespace

const BRoster* be_roster = &theRoster;

status_t BRoster::Launch(const char* signature, const BMessage* message, team_id* team) const {
    if (signature == nullptr || *signature == '\0') {
        return B_BAD_VALUE;
    }
    // An application that runs already, listening on its port, takes the message itself.
    bool found = false;
    const status_t delivered = DeliverToRunning(signature, message, team, &found);
    if (found) {
        return delivered;
    }
    Application application;
    if (!launch::LookUpSignature(signature, &application)) {
        return B_LAUNCH_FAILED_APP_NOT_FOUND;
    }
    return LaunchApplication(application, message, team);
}

status_t BRoster::Launch(const entry_ref* ref, const BMessage* message, team_id* team) const {
    if (ref == nullptr || ref->name.empty()) {
        return B_BAD_VALUE;
    }
    const std::string path = ref->Path();
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return StatusFromErrno(errno);
    }
    const std::string type = launch::TypeOfFile(path);
    if (type.empty()) {
        return B_LAUNCH_FAILED_NO_PREFERRED_APP;
    }
    // A type with an entry of its own in the signature table (the query file type) goes to
    // that application; any other to the user's default application for it.
    Application application;
    if (!launch::LookUpSignature(type, &application)) {
        application = {Application::Kind::kDefaultFor, type};
    }
    BMessage refs(B_REFS_RECEIVED);
    refs.AddRef("refs", *ref);
    if (message != nullptr && message->what == B_REFS_RECEIVED) {
        entry_ref more;
        for (int32 i = 0; message->FindRef("refs", i, &more) == B_OK; i++) {
            refs.AddRef("refs", more);
        }
    }
    const status_t status = LaunchApplication(application, &refs, team);
    return status == B_LAUNCH_FAILED_APP_NOT_FOUND ? B_LAUNCH_FAILED_NO_PREFERRED_APP : status;
}
