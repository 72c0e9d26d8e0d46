// Large memory copies shared between the worker pool's threads.
#pragma once

#include <cstddef>

namespace qb {

// memcpy of a large block, split between worker threads above a few
// megabytes: a fresh destination is faulted in and zeroed by the kernel page
// by page, and two cores share both that and the copy.
void copy_large(void* dst, const void* src, size_t bytes);

}  // namespace qb
