#include "platform/support/ParallelFor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

thread_local bool insidePart = false;

class Pool {
public:
    Pool() {
        const size_t helpers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8) - 1;
        for (size_t i = 0; i < helpers; ++i) {
            threads_.emplace_back([this] { Loop(); });
        }
    }
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    size_t Threads() const { return threads_.size() + 1; }

    void Run(size_t parts, const std::function<void(size_t)>& part) {
        // One batch at a time: a second caller waits for the first.
        const std::lock_guard<std::mutex> running(running_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            part_ = &part;
            parts_ = parts;
            next_ = 0;
            ++batch_;
        }
        start_.notify_all();
        Take();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0 && next_ >= parts_; });
        part_ = nullptr;
        parts_ = 0;
    }

private:
    void Take() {
        insidePart = true;
        for (;;) {
            size_t item;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (next_ >= parts_) {
                    break;
                }
                item = next_++;
            }
            (*part_)(item);
        }
        insidePart = false;
    }

    void Loop() {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stopping_ || batch_ != seen; });
            if (stopping_) {
                return;
            }
            seen = batch_;
            ++busy_;
            lock.unlock();
            Take();
            lock.lock();
            if (--busy_ == 0) {
                done_.notify_all();
            }
        }
    }

    std::mutex running_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(size_t)>* part_ = nullptr;
    size_t parts_ = 0;
    size_t next_ = 0;
    size_t busy_ = 0;
    unsigned long batch_ = 0;
    bool stopping_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

size_t ParallelParts() {
    return ThePool().Threads();
}

void ParallelFor(size_t parts, const std::function<void(size_t)>& part) {
    if (parts <= 1 || insidePart) {
        for (size_t i = 0; i < parts; ++i) {
            part(i);
        }
        return;
    }
    ThePool().Run(parts, part);
}
