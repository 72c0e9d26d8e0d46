// Thin wrappers over oneTBB for the parallel stages (raster bands, PNG rows and
// deflate pieces, animation frames). oneTBB creates its worker pool on first
// use and keeps it for the process; a job running on a pool worker that calls
// in here again (a frame render splitting into bands) joins the same pool
// instead of starting another. Every stage writes disjoint slices or collects
// results by index, so what it produces never depends on the worker count.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace qb::parallel {

// For tests that check that the deepest scenes render on small worker
// stacks: the environment variable QUORBANE_WORKER_STACK_KB (a whole number
// of KiB, at least 64; anything else is ignored) sets the stack size of the
// pool's worker threads. Read once, when the module is imported, before the
// pool exists; oneTBB's default stands without it.
void limit_worker_stack_from_environment();

// Calls f(i) for every i in [0, n), in parallel; returns when all are done.
// Exceptions thrown by f reach the caller.
template <class F>
void for_each_index(size_t n, F&& f) {
    if (n == 0) return;
    if (n == 1) {
        f(size_t{0});
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) f(i);
    });
}

// Calls f(begin, end) over sub-ranges of [0, n) of at least `grain` items, in
// parallel; for loops whose items are too small to schedule one by one.
template <class F>
void for_each_range(size_t n, size_t grain, F&& f) {
    if (n == 0) return;
    if (n <= grain) {
        f(size_t{0}, n);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                      [&](const tbb::blocked_range<size_t>& r) { f(r.begin(), r.end()); });
}

}  // namespace qb::parallel
