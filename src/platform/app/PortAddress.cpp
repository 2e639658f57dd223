#include "platform/app/PortAddress.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/Text.h"

namespace {

void Say(std::string* problem, const std::string& text) {
    if (problem != nullptr) {
        *problem = text;
    }
}

// Only the user may use the directory: it is theirs, and no one else has any permission
// bit on it.
status_t CheckPrivate(const std::string& path, const struct stat& st, std::string* problem) {
    if (!S_ISDIR(st.st_mode)) {
        Say(problem, path + " is not a directory");
        return B_NOT_A_DIRECTORY;
    }
    if (st.st_uid != geteuid()) {
        Say(problem, path + " belongs to user " + std::to_string(st.st_uid) + ", not to " +
                         std::to_string(geteuid()));
        return B_PERMISSION_DENIED;
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        Say(problem, path + " may be entered by others (mode " + mode + ")");
        return B_PERMISSION_DENIED;
    }
    return B_OK;
}

status_t StatusOf(const std::string& path, int error, std::string* problem) {
    const status_t status = StatusFromErrno(error);
    Say(problem, path + ": " + StatusText(status));
    return status;
}

// $XDG_RUNTIME_DIR, checked as it is (the session made it); a symbolic link to it is
// accepted, since some systems link /run/user/<uid> elsewhere.
// A relative value is no runtime directory at all, and is ignored like an unset one.
status_t RuntimeDirectory(bool* set, std::string* directory, std::string* problem) {
    const std::string runtime = basedir::RuntimeDir();
    *set = !runtime.empty();
    if (!*set) {
        return B_ENTRY_NOT_FOUND;
    }
    struct stat st {};
    if (stat(runtime.c_str(), &st) != 0) {
        return StatusOf(runtime, errno, problem);
    }
    if (const status_t status = CheckPrivate(runtime, st, problem); status != B_OK) {
        return status;
    }
    *directory = runtime;
    return B_OK;
}

// /tmp/veskal-<uid>: anyone may create a name in /tmp before us, so the directory is never
// followed through a link and must prove to be ours.
status_t FallbackDirectory(bool create, std::string* directory, std::string* problem) {
    const std::string path = "/tmp/veskal-" + std::to_string(geteuid());
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return StatusOf(path, errno, problem);
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return StatusOf(path, errno, problem);
    }
    if (S_ISLNK(st.st_mode)) {
        Say(problem, path + " is a symbolic link");
        return B_PERMISSION_DENIED;
    }
    if (const status_t status = CheckPrivate(path, st, problem); status != B_OK) {
        return status;
    }
    *directory = path;
    return B_OK;
}

// The socket's name: the signature in lower case with every byte outside [a-z0-9.-]
// written as %xx, so that distinct signatures never share a name.
std::string EscapedName(const std::string& signature) {
    std::string name;
    for (const unsigned char c : signature) {
        const unsigned char lower = static_cast<unsigned char>(text::ToLower(char(c)));
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '.' ||
            lower == '-') {
            name += static_cast<char>(lower);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", lower);
            name += hex;
        }
    }
    return name;
}

// A socket path has room for 107 bytes; a longer name is replaced by a hash of itself.
std::string HashedName(const std::string& name) {
    uint64 hash = 1469598103934665603ull;
    for (const unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

status_t ResolvePortAddress(const std::string& signature, bool create, PortAddress* address,
                            std::string* problem) {
    if (signature.empty()) {
        Say(problem, "the signature is empty");
        return B_BAD_VALUE;
    }
    std::string directory;
    bool set = false;
    status_t status = RuntimeDirectory(&set, &directory, problem);
    if (!set) {
        status = FallbackDirectory(create, &directory, problem);
    }
    if (status != B_OK) {
        return status;
    }
    std::string name = EscapedName(signature);
    constexpr size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;
    if (directory.size() + name.size() + sizeof("/veskal..sock") - 1 > kRoom) {
        name = HashedName(name);
    }
    if (directory.size() + name.size() + sizeof("/veskal..sock") - 1 > kRoom) {
        Say(problem, directory + " is too long a path for a socket");
        return B_NAME_TOO_LONG;
    }
    address->directory = directory;
    address->socketPath = directory + "/veskal." + name + ".sock";
    address->lockPath = directory + "/veskal." + name + ".lock";
    return B_OK;
}
