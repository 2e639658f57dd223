// A temporary directory for a test, removed with everything below it when the object goes.
#pragma once

#include <string>

namespace test_support {

class TempDir {
public:
    // `prefix` names the directory under the system's temporary directory ("veskal-XXXXXX").
    explicit TempDir(const std::string& prefix = "veskal-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

private:
    std::string path_;
};

}  // namespace test_support
