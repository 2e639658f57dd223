/*
 * Lets mkdtemp fill in the X's of the pattern in place, and aborts the test program when no
 * directory can be made.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace test_support {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = std::filesystem::temp_directory_path() / (prefix + "-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp " + pattern).c_str());
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // A destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
