/*
 * Finds the built programs below the build directory, reads extended attributes back as text, and
 * opens an isolated user's directories to other accounts.
 */
#include "ToolHarness.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

namespace fixtures {

void IsolatedUser::OpenToEveryone() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
        // is_directory() follows links, and so does chmod, so without the second check a link
        // could open a directory outside the root.
        if (entry.is_directory() && !entry.is_symlink()) {
            chmod(entry.path().c_str(), 0777);
        }
    }
    chmod(Root().c_str(), 0777);
}

std::string OstrellProgram() {
    return std::string(VESKAL_BINARY_DIR) + "/tools/ostrell/ostrell";
}

std::string VeskalQueryProgram() {
    return std::string(VESKAL_BINARY_DIR) + "/tools/veskal-query/veskal-query";
}

std::string Xattr(const std::string& path, const std::string& name) {
    char buffer[1 << 16];
    // Reads the attributes of a link itself, not of its target.
    const ssize_t got = lgetxattr(path.c_str(), ("user." + name).c_str(), buffer, sizeof buffer);
    if (got < 0) {
        return "<none>";
    }
    return std::string(buffer, size_t(got));
}

}  // namespace fixtures
