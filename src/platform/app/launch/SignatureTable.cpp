#include "platform/app/launch/SignatureTable.h"

#include <unistd.h>
#include <cstdio>
#include <fstream>

#include "platform/app/launch/DesktopEntry.h"
#include "platform/app/launch/ExecLine.h"
#include "platform/app/launch/Text.h"
#include "platform/storage/files/FindDirectory.h"

namespace launch {

namespace {

bool ParseValue(const std::string& value, Application* application) {
    if (value == "none") {
        *application = {Application::Kind::kNone, ""};
    } else if (value.rfind("default:", 0) == 0 && value.size() > 8) {
        *application = {Application::Kind::kDefaultFor, Trim(value.substr(8))};
    } else if (value.rfind("exec:", 0) == 0 && value.size() > 5) {
        *application = {Application::Kind::kExec, Trim(value.substr(5))};
    } else if (value[0] == '/' || (value.size() > 8 && value.ends_with(".desktop"))) {
        *application = {Application::Kind::kDesktopFile, value};
    } else {
        return false;
    }
    return true;
}

bool FromRosterConf(const std::string& signature, Application* application) {
    const std::string path = RosterConfPath();
    std::ifstream file(path, std::ios::binary);
    std::string line;
    bool found = false;
    for (int number = 1; file && std::getline(file, line); number++) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        const size_t equals = trimmed.find('=');
        const std::string key = equals == std::string::npos ? "" : Trim(trimmed.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : Trim(trimmed.substr(equals + 1));
        Application parsed;
        if (key.empty() || value.empty() || !ParseValue(value, &parsed)) {
            std::fprintf(stderr,
                         "mp3veskal: %s:%d: skipped: expected \"signature = application\" with "
                         "a desktop file, default:<type>, exec:<command> or none\n",
                         path.c_str(), number);
            continue;
        }
        // A later line overrides an earlier one.
        if (Lower(key) == signature) {
            *application = parsed;
            found = true;
        }
    }
    return found;
}

// The directory that holds our own executable.
std::string OwnDirectory() {
    char buffer[4096];
    const ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (size <= 0) {
        return "";
    }
    std::string path(buffer, static_cast<size_t>(size));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Started from the build tree, mp3veskal has no veskal-query beside it: the one built with
// it is the last resort.
#ifndef VESKAL_BUILT_QUERY_VIEWER
#define VESKAL_BUILT_QUERY_VIEWER ""
#endif

bool QueryViewer(Application* application) {
    const std::string beside = OwnDirectory() + "/veskal-query";
    const std::string built = VESKAL_BUILT_QUERY_VIEWER;
    std::string program;
    if (ProgramExists(beside)) {
        program = beside;
    } else if (ProgramExists("veskal-query")) {
        program = "veskal-query";
    } else if (ProgramExists(built)) {
        program = built;
    } else {
        return false;
    }
    *application = {Application::Kind::kExec, ExecLine::Quote(program) + " %f"};
    return true;
}

bool FromDefaults(const std::string& signature, Application* application) {
    static const char* const kPlayers[] = {
        "application/x-vnd.claesl-clamp",
        "application/x-vnd.be.mediaplayer",
        "application/x-vnd.marcone-soundplay",
        "application/x-vnd.be-soundrecorder",
    };
    for (const char* player : kPlayers) {
        if (signature == player) {
            *application = {Application::Kind::kDefaultFor, "audio/mpeg"};
            return true;
        }
    }
    if (signature == "application/x-vnd.be-npos") {
        *application = {Application::Kind::kDefaultFor, "x-scheme-handler/https"};
        return true;
    }
    if (signature == "application/x-vnd.be-query") {
        return QueryViewer(application);
    }
    return false;
}

}  // namespace

std::string RosterConfPath() {
    return basedir::ConfigHome() + "/mp3veskal/roster.conf";
}

bool LookUpSignature(const std::string& signature, Application* application) {
    const std::string key = Lower(Trim(signature));
    return FromRosterConf(key, application) || FromDefaults(key, application);
}

}  // namespace launch
