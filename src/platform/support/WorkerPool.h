// A fixed set of threads kept while the pool lives: a batch of work is handed to all of them
// (and the calling thread) at once, and Run returns when every item of it is done. Starting
// threads for every batch costs more than a batch of small pieces of work takes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // `helpers` threads beside the caller's.
    explicit WorkerPool(size_t helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Calls work(i) for every i below count, on the helpers and this thread, each i once.
    // `work` may be called at once on several threads. One batch at a time: a second caller
    // waits for the first.
    void Run(size_t count, const std::function<void(size_t)>& work);

    // The same batch, handed to the helpers alone: Start returns at once and the caller goes
    // on with other work; Wait (on the same thread) takes the items no helper has taken yet
    // and returns once every item is done. `work` lives until then. Between the two no other
    // batch starts.
    void Start(size_t count, const std::function<void(size_t)>& work);
    void Wait();
    bool Started() const { return held_.owns_lock(); }

    size_t Helpers() const { return threads_.size(); }

    // Starts helpers until there are `helpers`, between batches: a pool that is not always
    // wanted whole starts what its work asks for.
    void Grow(size_t helpers);

    // Whether the calling thread is inside an item of this pool's current batch.
    bool InsideBatch() const;

private:
    // `seen`: the batch last handed out before the helper started, which it does not join.
    void Loop(unsigned long seen);
    // Takes items of the current batch until none is left.
    void Take();
    // Hands out a batch (running_ held); `alone`: the caller does not take part until Wait.
    void Hand(size_t count, const std::function<void(size_t)>& work, bool alone);
    // Takes what is left of the batch and waits until every item is done.
    void Finish();

    std::mutex running_;
    std::unique_lock<std::mutex> held_;  // running_, from Start until Wait
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t busy_ = 0;          // helpers inside the current batch
    unsigned long batch_ = 0;  // counts batches, so a helper joins each once
    bool stopping_ = false;
};
