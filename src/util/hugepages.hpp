// Large buffers that are written once in full (float arrays copied in from
// Python, per-value results) otherwise fault in one 4 KiB page at a time; on
// a 10-million-value call those faults cost more than the work itself. Asking
// for transparent huge pages on such buffers cuts the faults 512-fold. The
// advice is only a hint: it changes no contents and is ignored where the
// kernel does not support it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qb {

inline void advise_huge_pages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHuge = size_t{2} << 20;
    if (!p || bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace qb
