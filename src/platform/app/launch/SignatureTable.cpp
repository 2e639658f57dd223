/*
 * Resolves a signature to an application description, asking the user's roster.conf first and the
 * defaults registered in this process second. The file is read again at each lookup, so edits take
 * effect without a restart, while the defaults live in one list guarded by a mutex. Signatures are
 * trimmed and lowered on registration and on lookup, which lets the comparisons be exact. The
 * remaining functions help a program build defaults out of executables that may or may not be
 * there.
 */
#include "platform/app/launch/SignatureTable.h"

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/app/ProgramName.h"
#include "platform/app/launch/DesktopEntry.h"
#include "platform/app/launch/ExecLine.h"
#include "platform/storage/files/BaseDirectories.h"
#include "platform/support/Text.h"

namespace launch {

namespace {

// The value must be trimmed and not empty. The prefixes are tested before the suffix, so
// "exec:/opt/x.desktop" is a command and not a desktop file. The sizes 8 and 5 are the prefix
// lengths: a bare "default:" or "exec:" is refused, and so is ".desktop" with no name before it.
bool ParseValue(const std::string& value, Application* application) {
    if (value == "none") {
        *application = {Application::Kind::kNone, ""};
    } else if (value.rfind("default:", 0) == 0 && value.size() > 8) {
        *application = {Application::Kind::kDefaultFor,
                        std::string(text::Trim(value.substr(8), text::kLineBlanks))};
    } else if (value.rfind("exec:", 0) == 0 && value.size() > 5) {
        *application = {Application::Kind::kExec,
                        std::string(text::Trim(value.substr(5), text::kLineBlanks))};
    } else if (value[0] == '/' || (value.size() > 8 && value.ends_with(".desktop"))) {
        *application = {Application::Kind::kDesktopFile, value};
    } else {
        return false;
    }
    return true;
}

// The signature must already be trimmed and in lower case. Malformed lines are reported whichever
// signature is asked for, and again at each lookup.
bool FromRosterConf(const std::string& signature, Application* application) {
    const std::string path = RosterConfPath();
    std::ifstream file(path, std::ios::binary);
    std::string line;
    bool found = false;
    // The number is advanced in the loop header, so blank, comment and skipped lines count too and
    // the message gives the real line.
    for (int number = 1; file && std::getline(file, line); number++) {
        const std::string trimmed(text::Trim(line, text::kLineBlanks));
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        const size_t equals = trimmed.find('=');
        const std::string key =
            equals == std::string::npos
                ? ""
                : std::string(text::Trim(trimmed.substr(0, equals), text::kLineBlanks));
        const std::string value =
            equals == std::string::npos
                ? ""
                : std::string(text::Trim(trimmed.substr(equals + 1), text::kLineBlanks));
        Application parsed;
        // The empty test has to come before ParseValue, which looks at the first character.
        if (key.empty() || value.empty() || !ParseValue(value, &parsed)) {
            std::fprintf(stderr,
                         "%s: %s:%d: skipped: expected \"signature = application\" with "
                         "a desktop file, default:<type>, exec:<command> or none\n",
                         ProgramName().c_str(), path.c_str(), number);
            continue;
        }
        // A later line overrides an earlier one.
        if (text::Lowered(key) == signature) {
            *application = parsed;
            found = true;
        }
    }
    return found;
}

struct Registered {
    std::string signature;  // in lower case
    DefaultFinder finder;
};

// Created on first use, like the list below, so registration also works from the initializers of
// static objects in other source files.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Registered>& Registry() {
    static std::vector<Registered> registry;
    return registry;
}

// The finder is copied under the lock and called after its release, so it may itself register
// defaults without deadlocking on this mutex. For an unknown signature the copy stays empty, and
// testing it avoids calling an empty function, which would throw.
bool FromDefaults(const std::string& signature, Application* application) {
    DefaultFinder finder;
    {
        const std::lock_guard<std::mutex> guard(RegistryMutex());
        for (const Registered& registered : Registry()) {
            if (registered.signature == signature) {
                finder = registered.finder;
            }
        }
    }
    // Asked outside the lock: a finder looks at the file system.
    return finder && finder(application);
}

// The directory that holds our own executable.
std::string OwnDirectory() {
    char buffer[4096];
    // readlink writes no terminating NUL, so the string below is built from the returned size.
    const ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (size <= 0) {
        return "";
    }
    std::string path(buffer, static_cast<size_t>(size));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string RosterConfPath() {
    return basedir::ConfigHome() + "/mp3veskal/roster.conf";
}

// A "none" in roster.conf counts as found, so it hides a registered default instead of falling
// back to it.
bool LookUpSignature(const std::string& signature, Application* application) {
    const std::string key = text::Lowered(text::Trim(signature, text::kLineBlanks));
    return FromRosterConf(key, application) || FromDefaults(key, application);
}

// A fixed application is stored as a finder that always succeeds. It is captured by value because
// the finder outlives this call.
void RegisterDefault(const std::string& signature, Application application) {
    RegisterDefault(signature, [application](Application* found) {
        *found = application;
        return true;
    });
}

void RegisterDefault(const std::string& signature, DefaultFinder finder) {
    const std::string key = text::Lowered(text::Trim(signature, text::kLineBlanks));
    const std::lock_guard<std::mutex> guard(RegistryMutex());
    // Erasing and adding under one lock keeps at most one entry for a signature, and no lookup can
    // see the moment between the two.
    std::erase_if(Registry(),
                  [&](const Registered& registered) { return registered.signature == key; });
    Registry().push_back({key, std::move(finder)});
}

void ClearDefaults() {
    const std::lock_guard<std::mutex> guard(RegistryMutex());
    Registry().clear();
}

// The order of the list is the order of preference. The name is quoted because the result is
// parsed as an Exec line later: "/opt/my player" becomes "/opt/my player" in quotes followed by
// %f, and its blank does not split it.
bool FirstExistingProgram(const std::vector<std::string>& programs, Application* application) {
    for (const std::string& program : programs) {
        if (!program.empty() && ProgramExists(program)) {
            *application = {Application::Kind::kExec, ExecLine::Quote(program) + " %f"};
            return true;
        }
    }
    return false;
}

// The program's existence is not checked here. The result can go straight into the list for
// FirstExistingProgram, which skips an empty name and tests the others.
std::string BesideThisProgram(const std::string& name) {
    const std::string directory = OwnDirectory();
    return directory.empty() ? "" : directory + "/" + name;
}

}  // namespace launch
