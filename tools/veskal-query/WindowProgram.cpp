/*
 * Replaces the running process with the window program, which is looked for relative to the
 * running executable's own path as /proc gives it. An empty string means failure at each step, so
 * an unreadable own path ends in the same message and status 1 as a missing program.
 */
#include "veskal-query/WindowProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace veskal_query {
namespace {

std::string SelfPath() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error, so a result that fills all 4096 bytes may be
    // incomplete and is dropped.
    if (length <= 0 || size_t(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), size_t(length));
}

}  // namespace

std::string WindowProgramFor(const std::string& self) {
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    const std::string folder = self.substr(0, slash);
    for (const std::string& candidate :
         {folder + "/" + kWindowProgram, folder + "/../libexec/mp3veskal/" + kWindowProgram}) {
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

int StartWindowProgram(char** argv, std::FILE* err) {
    const std::string self = SelfPath();
    const std::string program = WindowProgramFor(self);
    if (program.empty()) {
        std::fprintf(err, "veskal-query: built without its window (no %s beside %s); use --print\n",
                     kWindowProgram, self.empty() ? "veskal-query" : self.c_str());
        return 1;
    }
    // On success execv does not return, so the lines below run only after a failure, while errno
    // still holds its reason.
    execv(program.c_str(), argv);
    std::fprintf(err, "veskal-query: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace veskal_query
