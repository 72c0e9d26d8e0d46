#include "util/parallel.hpp"

#include <cstdlib>
#include <cstring>

#include <tbb/global_control.h>

namespace qb::parallel {

void limit_worker_stack_from_environment() {
    const char* text = std::getenv("QUORBANE_WORKER_STACK_KB");
    if (!text || !*text || std::strlen(text) > 7) return;
    size_t kb = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return;
        kb = kb * 10 + size_t(*c - '0');
    }
    if (kb < 64) return;  // below what any thread needs to start
    // Kept for the life of the process: the setting lasts as long as its
    // control object does.
    static tbb::global_control* control =
        new tbb::global_control(tbb::global_control::thread_stack_size, kb * 1024);
    (void)control;
}

}  // namespace qb::parallel
