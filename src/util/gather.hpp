// Long memory-bound passes shared between the worker pool's threads.
//
// out[i] = table[index[i]] over a long array, counting how often each table
// entry is used. Shared between the worker pool's threads for large arrays:
// filling a result list of ten million slots is bound by memory, and a second
// core nearly halves it. The counts do not depend on the number of workers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

// memcpy of a large block, split between worker threads above a few
// megabytes: a fresh destination is faulted in and zeroed by the kernel page
// by page, and two cores share both that and the copy.
void copy_large(void* dst, const void* src, size_t bytes);

// Every index[i] must be below table_size; counts has table_size entries and
// receives the uses of each entry.
void gather_pointers(void** out, void* const* table, size_t table_size, const uint16_t* index, size_t n,
                     size_t* counts);

}  // namespace qb
