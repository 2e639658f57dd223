// Work cut into parts, run at once on a few threads kept for the whole process (started on
// first use) and on the caller's, which waits until every part is done.
#pragma once

#include <cstddef>
#include <functional>

// The number of parts worth cutting work into: the threads that can run them at once.
size_t ParallelParts();

// Whether the calling thread runs a part of a ParallelFor: work it starts elsewhere and
// waits for must not use ParallelFor, which waits for the part to end.
bool InsideParallelPart();

// Calls part(i) for every i below parts, each once, and returns when all have returned.
// `part` may run on several threads at once; calls made from inside a part run inline.
void ParallelFor(size_t parts, const std::function<void(size_t)>& part);
