#include "platform/support/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/support/WorkerPool.h"

namespace {

size_t Parts() {
    static const size_t parts = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    return parts;
}

std::atomic<bool> poolStarted{false};

// Started by the first work cut into more than one part: a process whose work is all small
// (a search of a small library) never starts its threads.
WorkerPool& ThePool() {
    static WorkerPool pool(Parts() - 1);
    poolStarted.store(true, std::memory_order_release);
    return pool;
}

}  // namespace

size_t ParallelParts() {
    return Parts();
}

bool InsideParallelPart() {
    // No part runs before the pool exists.
    return poolStarted.load(std::memory_order_acquire) && ThePool().InsideBatch();
}

void ParallelFor(size_t parts, const std::function<void(size_t)>& part) {
    if (parts <= 1 || InsideParallelPart()) {
        for (size_t i = 0; i < parts; ++i) {
            part(i);
        }
        return;
    }
    ThePool().Run(parts, part);
}
