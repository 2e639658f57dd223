/*
 * Records a variable's value before each change and undoes the changes in the destructor.
 */
#include "support/Environment.h"

#include <cstdlib>

namespace test_support {

ScopedEnvironment::~ScopedEnvironment() {
    // Newest first, so that a variable changed twice gets its very first value back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnvironment::Remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate getenv's pointer. An unset
    // variable is kept as nullopt, apart from one set to an empty string, so that it is unset
    // again afterwards.
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
}

}  // namespace test_support
