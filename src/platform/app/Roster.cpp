#include "platform/app/Roster.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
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

// The files handed to the application, by index; an index may hold no file (an empty ref),
// which is skipped.
class Files {
public:
    virtual ~Files() = default;
    virtual size_t Count() const = 0;
    // How many of them are files.
    virtual size_t FileCount() const = 0;
    // Appends the path of file `i` to `path`; false when there is none at `i`.
    virtual bool AppendPath(size_t i, std::string* path) const = 0;
};

class PathFiles final : public Files {
public:
    explicit PathFiles(const std::vector<std::string>& paths) : paths_(paths) {}
    size_t Count() const override { return paths_.size(); }
    size_t FileCount() const override { return paths_.size(); }
    bool AppendPath(size_t i, std::string* path) const override {
        *path += paths_[i];
        return true;
    }

private:
    const std::vector<std::string>& paths_;
};

class RefFiles final : public Files {
public:
    RefFiles(size_t count, const std::function<const entry_ref&(size_t)>& refAt)
        : count_(count), refAt_(refAt) {}
    size_t Count() const override { return count_; }
    size_t FileCount() const override {
        size_t files = 0;
        for (size_t i = 0; i < count_; i++) {
            files += refAt_(i).name.empty() ? 0 : 1;
        }
        return files;
    }
    bool AppendPath(size_t i, std::string* path) const override {
        const entry_ref& ref = refAt_(i);
        if (ref.name.empty()) {
            return false;
        }
        if (ref.directory_path != "/") {
            *path += ref.directory_path;
        }
        *path += '/';
        *path += ref.name;
        return true;
    }

private:
    size_t count_;
    const std::function<const entry_ref&(size_t)>& refAt_;
};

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

bool BreaksLine(const std::string& path) {
    return std::memchr(path.data(), '\n', path.size()) != nullptr ||
           std::memchr(path.data(), '\r', path.size()) != nullptr;
}

// Writes the files into one playlist and gives the argument vector that hands it over.
status_t ViaPlaylist(const Program& program, const std::vector<std::string>& arguments,
                     const Files& files, std::vector<std::string>* argv) {
    const bool uris = WantsUris(program.line.FileCode());
    std::string path;
    std::string playlist;
    status_t status = launch::WriteTemporaryPlaylist(
        files.Count(),
        [&](size_t i, std::string* line) {
            path.clear();
            if (!files.AppendPath(i, &path)) {
                return false;
            }
            if (uris || BreaksLine(path)) {
                *line += "file://";
                launch::AppendFileUri(path.data(), path.size(), line);
            } else {
                *line += path;
            }
            return true;
        },
        &playlist);
    if (status != B_OK) {
        return status;
    }
    std::vector<std::string> values = arguments;
    values.push_back(uris ? launch::FileUri(playlist) : playlist);
    *argv = program.line.Expand(values, program.context);
    launch::WatchUntilRead(playlist);
    return B_OK;
}

status_t Start(const Program& program, const std::vector<std::string>& arguments,
               const Files& files, team_id* team) {
    const char code = program.line.FileCode();
    const bool uris = WantsUris(code);
    // The files alone, each as one argument takes it (its bytes, NUL and pointer), decide
    // first: a list that cannot fit whatever the rest of the line holds goes straight to a
    // playlist, without building a command line of it.
    size_t count = 0;
    size_t bytes = 0;
    std::string path;
    const size_t budget = launch::ArgumentBudget();
    // Each file after the first takes at least two bytes, a NUL and a pointer: past that
    // many files no look at their paths is needed to know they cannot fit.
    count = files.FileCount();
    const size_t least = 3 + sizeof(char*);
    bool surelyTooLong = count > 1 && (count - 1) > budget / least;
    for (size_t i = 0; !surelyTooLong && i < files.Count(); i++) {
        path.clear();
        if (!files.AppendPath(i, &path)) {
            continue;
        }
        bytes += (uris ? launch::FileUriLength(path.data(), path.size()) : path.size()) + 1 +
                 sizeof(char*);
    }
    // (With %f and %u the first file joins an argument of the line: it adds no string of
    // its own.)
    surelyTooLong = surelyTooLong || (count > 0 && bytes - (1 + sizeof(char*)) > budget);
    // One start, nothing dropped: several files for a line that takes one, or more than the
    // system lets one command line hold, go over as one playlist file.
    const bool oneFileOnly = code == 'f' || code == 'u';
    std::vector<std::string> argv;
    if (count > 0 && ((oneFileOnly && count > 1) || surelyTooLong)) {
        if (const status_t status = ViaPlaylist(program, arguments, files, &argv); status != B_OK) {
            return status;
        }
    } else {
        std::vector<std::string> values = arguments;
        values.reserve(arguments.size() + count);
        for (size_t i = 0; i < files.Count(); i++) {
            path.clear();
            if (files.AppendPath(i, &path)) {
                values.push_back(uris ? launch::FileUri(path) : path);
            }
        }
        argv = program.line.Expand(values, program.context);
        if (count > 0 && !launch::FitsArgumentLimit(argv)) {
            if (const status_t status = ViaPlaylist(program, arguments, files, &argv);
                status != B_OK) {
                return status;
            }
        }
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
    const Items items = ItemsOf(message);
    return Start(program, items.arguments, PathFiles(items.files), team);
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

std::string BRoster::AppName(const char* signature) const {
    Application application;
    if (signature == nullptr || !launch::LookUpSignature(signature, &application)) {
        return "";
    }
    Program program;
    if (Resolve(application, &program) != B_OK) {
        return "";
    }
    if (!program.context.name.empty()) {
        return program.context.name;
    }
    const std::vector<std::string> argv = program.line.Expand({}, program.context);
    if (argv.empty()) {
        return "";
    }
    const std::string::size_type slash = argv[0].rfind('/');
    return slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
}

std::string BRoster::FailureText(const char* signature, status_t status) const {
    Application application;
    if (signature == nullptr || !launch::LookUpSignature(signature, &application)) {
        return StatusText(status);
    }
    using Kind = Application::Kind;
    if (application.kind == Kind::kNone) {
        return std::string("roster.conf sets no application for ") + signature + " (it says none)";
    }
    if (status == B_LAUNCH_FAILED_NO_DESKTOP_ENTRY) {
        const std::string id = application.kind == Kind::kDefaultFor
                                   ? launch::DefaultApplicationFor(application.value).missingId
                                   : application.value;
        if (!id.empty()) {
            return "The desktop entry " + id + " is missing, unreadable, hidden or no application";
        }
    }
    if (status == B_LAUNCH_FAILED_APP_NOT_FOUND && application.kind == Kind::kDefaultFor) {
        return "No application is set to open " + application.value +
               " files: choose one in your desktop's default applications or in roster.conf";
    }
    return StatusText(status);
}

status_t BRoster::LaunchRefs(const char* signature, size_t count,
                             const std::function<const entry_ref&(size_t)>& refAt,
                             team_id* team) const {
    if (signature == nullptr || *signature == '\0') {
        return B_BAD_VALUE;
    }
    // A running application of ours takes the refs as the message Launch would hand it;
    // the message is built only once one is found listening.
    PortClient client;
    if (client.Connect(signature) == B_OK) {
        if (team != nullptr) {
            *team = static_cast<team_id>(client.PeerPid());
        }
        BMessage refs(B_REFS_RECEIVED);
        for (size_t i = 0; i < count; i++) {
            refs.AddRef("refs", refAt(i));
        }
        return client.Send(refs);
    }
    Application application;
    if (!launch::LookUpSignature(signature, &application)) {
        return B_LAUNCH_FAILED_APP_NOT_FOUND;
    }
    Program program;
    const status_t status = Resolve(application, &program);
    if (status != B_OK) {
        return status;
    }
    return Start(program, {}, RefFiles(count, refAt), team);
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
