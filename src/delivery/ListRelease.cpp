#include "delivery/ListRelease.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/support/Memory.h"

namespace delivery {
namespace {

// One thread, started with the first list and ended at the program's exit, after it has
// freed what it was given.
class Releaser {
public:
    ~Releaser() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void Add(std::deque<entry_ref> refs) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!refs.empty()) {
            pending_.push_back(std::move(refs));
        }
        ++asked_;
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Work(); });
        }
        wake_.notify_all();
    }

    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t asked = asked_;
        done_.wait(lock, [&] { return finished_ >= asked; });
    }

private:
    // A trim holds the heap's lock while it merges every free piece; a million freed at
    // once would keep the application's own allocations waiting for a fifth of a second.
    // In slices, with a trim after each, it never waits for more than a few milliseconds.
    static void Free(std::deque<entry_ref>& list) {
        constexpr std::size_t kSlice = 16384;
        while (list.size() > kSlice) {
            list.erase(list.begin(), list.begin() + kSlice);
            ReleaseFreeMemory();
        }
        list.clear();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || finished_ < asked_; });
            if (finished_ >= asked_ && stopping_) {
                return;
            }
            const uint64_t asked = asked_;
            std::vector<std::deque<entry_ref>> lists = std::exchange(pending_, {});
            lock.unlock();
            for (std::deque<entry_ref>& list : lists) {
                Free(list);
            }
            lists.clear();
            // Several commands in a row share the last trim.
            ReleaseFreeMemory();
            lock.lock();
            finished_ = asked;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::deque<entry_ref>> pending_;
    uint64_t asked_ = 0;
    uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

Releaser& TheReleaser() {
    static Releaser releaser;
    return releaser;
}

}  // namespace

void ReleaseLater(std::deque<entry_ref> refs) {
    TheReleaser().Add(std::move(refs));
}

void WaitForReleases() {
    TheReleaser().Wait();
}

}  // namespace delivery
