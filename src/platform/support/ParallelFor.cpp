/*
 * Runs parts on one shared pool; nested calls run inline, because Run would wait for the batch
 * that contains them.
 */
#include "platform/support/ParallelFor.h"

#include <algorithm>
#include <thread>

#include "platform/support/WorkerPool.h"

namespace {

WorkerPool& ThePool() {
    // Sixteen hardware threads give 7 helpers; an unknown count, reported as 0, gives none.
    static WorkerPool pool(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8) - 1);
    return pool;
}

}  // namespace

size_t ParallelParts() {
    return ThePool().Helpers() + 1;
}

bool InsideParallelPart() {
    return ThePool().InsideBatch();
}

void ParallelFor(size_t parts, const std::function<void(size_t)>& part) {
    WorkerPool& pool = ThePool();
    if (parts <= 1 || pool.InsideBatch()) {
        for (size_t i = 0; i < parts; ++i) {
            part(i);
        }
        return;
    }
    pool.Run(parts, part);
}
