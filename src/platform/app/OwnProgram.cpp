/*
 * Finds the running executable through /proc/self/exe and derives its folder from that path.
 */
#include "platform/app/OwnProgram.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

std::string OwnProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink cuts off silently, so a completely filled buffer counts as failure.
    if (size <= 0 || size_t(size) >= sizeof(buffer)) {
        return "";
    }
    return std::string(buffer, size_t(size));
}

std::string OwnProgramDirectory() {
    const std::string path = OwnProgramPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool OwnProgramIsBelow(const std::string& folder) {
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) {
        return false;
    }
    std::string below(real);
    free(real);
    // With the slash, "/opt/app" does not match "/opt/app2/x"; the root already ends in one.
    if (below.back() != '/') {
        below += '/';
    }
    return OwnProgramPath().rfind(below, 0) == 0;
}
