// What the kernel says of this process in /proc/self/status, for the benchmarks' memory
// figures.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// The value in KiB of a line such as "VmRSS:" or "VmHWM:", -1 when there is none.
inline long StatusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + key.size());
        }
    }
    return -1;
}

}  // namespace bench
