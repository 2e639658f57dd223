/*
 * Keeps one process-wide program name behind a mutex; until a non-empty one is set, the C
 * library's short invocation name is returned.
 */
#include "platform/app/ProgramName.h"

#include <errno.h>

#include <mutex>

namespace {

std::mutex& NameMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& Name() {
    // Built on first use, so initialization order does not matter.
    static std::string name;
    return name;
}

}  // namespace

void SetProgramName(const std::string& name) {
    const std::lock_guard<std::mutex> guard(NameMutex());
    Name() = name;
}

std::string ProgramName() {
    const std::lock_guard<std::mutex> guard(NameMutex());
    if (Name().empty()) {
        return program_invocation_short_name;
    }
    return Name();
}
