// The module's bidi resolution and reordering with a C interface, for the
// conformance test (tests/test_bidi.py loads it through ctypes). Built for
// the tests only: not in wheels.
#include <cstdint>
#include <vector>

#include "text/layout.hpp"

// `dir` 0 left to right, 1 right to left, 2 auto. Fills `levels` (n entries,
// -1 for characters rule X9 removes) and `order` (the display order of the
// others; the count is returned through `n_order`). Returns the paragraph
// level, or -1 on failure.
extern "C" __attribute__((visibility("default"))) int qb_bidi_resolve(const uint32_t* cps, int n, int dir,
                                                                      int* levels, int* order, int* n_order) {
    try {
        std::vector<uint32_t> v(cps, cps + n);
        const auto d = dir == 0 ? qb::text::Direction::Ltr : dir == 1 ? qb::text::Direction::Rtl
                                                                       : qb::text::Direction::Auto;
        const qb::text::BidiResult r = qb::text::bidi_resolve(v, d);
        for (int i = 0; i < n; ++i) levels[i] = r.levels[static_cast<size_t>(i)];
        for (size_t i = 0; i < r.order.size(); ++i) order[i] = r.order[i];
        *n_order = static_cast<int>(r.order.size());
        return r.paragraph_level;
    } catch (...) {
        return -1;
    }
}

#include <fribidi.h>

// The Unicode version of the bidi library's character tables, "x.y.z".
extern "C" __attribute__((visibility("default"))) const char* qb_bidi_unicode_version() {
    return fribidi_unicode_version;
}
