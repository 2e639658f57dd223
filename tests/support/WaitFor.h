// Waiting for a condition that another thread or process makes true: checked at once and
// then every few milliseconds until it holds or the time is up, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// True as soon as check() is; false when it still is not after `timeout`.
template <typename Check>
bool WaitUntil(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(20),
               std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return check();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace test_support
