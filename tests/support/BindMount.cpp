/*
 * Keeps mount(2)'s success in a flag, so the destructor detaches only a mount that was made.
 */
#include "support/BindMount.h"

#include <sys/mount.h>

#include <utility>

namespace test_support {

BindMount::BindMount(std::string path) : path_(std::move(path)) {
    made_ = ::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount() {
    if (made_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

int BindMount::RemountReadOnly() {
    // Without MS_BIND the whole file system would turn read-only.
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
}

}  // namespace test_support
