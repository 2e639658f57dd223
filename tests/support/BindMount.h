// A folder bind-mounted onto itself for a test, so it can be made read-only without touching
// the file system it is on; detached again when the object goes. Bind mounts need privileges a
// test may not have: a test checks Made() and skips without them.
#pragma once

#include <string>

namespace test_support {

class BindMount {
public:
    explicit BindMount(std::string path);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool Made() const { return made_; }
    // mount(2)'s answer for remounting the bind read-only: 0, or -1 with errno set.
    int RemountReadOnly();

private:
    std::string path_;
    bool made_ = false;
};

}  // namespace test_support
