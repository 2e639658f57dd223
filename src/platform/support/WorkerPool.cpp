/*
 * Hands out numbered items through one counter: a batch sets work_, count_ and next_, and
 * whichever thread is free takes the next index under mutex_ and runs it unlocked. running_ admits
 * one batch at a time and is locked before mutex_. A batch is over once the counter has reached
 * the count and no helper is busy.
 */
#include "platform/support/WorkerPool.h"

namespace {

// The pool whose item the calling thread is running, if any.
thread_local const WorkerPool* currentPool = nullptr;

}  // namespace

WorkerPool::WorkerPool(size_t helpers) {
    threads_.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
        threads_.emplace_back([this] { Loop(0); });
    }
}

void WorkerPool::Grow(size_t helpers) {
    // With running_ held no batch is in progress while threads_ changes, so a thread between its
    // own Start and Wait must not call this.
    const std::lock_guard<std::mutex> running(running_);
    while (threads_.size() < helpers) {
        unsigned long seen = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            seen = batch_;  // the batches before it are done
        }
        threads_.emplace_back([this, seen] { Loop(seen); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool WorkerPool::InsideBatch() const {
    return currentPool == this;
}

void WorkerPool::Take() {
    // Put back at the end, so an item that runs a batch of another pool still counts as inside its
    // own afterwards.
    const WorkerPool* outer = currentPool;
    currentPool = this;
    for (;;) {
        size_t item;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= count_) {
                break;
            }
            item = next_++;
        }
        (*work_)(item);
    }
    currentPool = outer;
}

void WorkerPool::Loop(unsigned long seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The batch number decides, not the notification: a helper that gets here late, with seen
        // 0 and batch_ already 1, joins without sleeping.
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

void WorkerPool::Run(size_t count, const std::function<void(size_t)>& work) {
    if (count == 0) {
        return;
    }
    const std::lock_guard<std::mutex> running(running_);
    Hand(count, work, false);
    Finish();
}

void WorkerPool::Start(size_t count, const std::function<void(size_t)>& work) {
    std::unique_lock<std::mutex> running(running_);
    // An empty batch hands out nothing but still holds running_ until Wait.
    if (count > 0) {
        Hand(count, work, true);
    }
    held_ = std::move(running);
}

void WorkerPool::Wait() {
    if (!held_.owns_lock()) {
        return;
    }
    Finish();
    held_.unlock();
}

void WorkerPool::Hand(size_t count, const std::function<void(size_t)>& work, bool alone) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        ++batch_;
    }
    // A single item is the caller's own unless it goes on with other work meanwhile.
    if (!threads_.empty() && (count > 1 || alone)) {
        start_.notify_all();
    }
}

void WorkerPool::Finish() {
    Take();
    std::unique_lock<std::mutex> lock(mutex_);
    // Every item is taken; wait for the helpers still working on theirs.
    done_.wait(lock, [&] { return busy_ == 0; });
    // Cleared under the same lock that saw busy_ at 0: a helper waking late finds count_ 0, takes
    // no item and so never calls through the null work_.
    work_ = nullptr;
    count_ = 0;
}
