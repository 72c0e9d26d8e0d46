#include "util/numfmt.hpp"

#include <charconv>
#include <cmath>

namespace qb::numfmt {

namespace {

bool append_special(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// Large enough for the longest fixed form of a double: 309 integer digits,
// a sign, a point and up to 17 decimals (callers never ask for more).
constexpr size_t kBuf = 400;

}  // namespace

void append_fixed(std::string& out, double v, int decimals) {
    if (append_special(out, v)) return;
    char buf[kBuf];
    auto r = std::to_chars(buf, buf + kBuf, v, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
}

void append_shortest(std::string& out, double v) {
    if (append_special(out, v)) return;
    char buf[kBuf];
    auto r = std::to_chars(buf, buf + kBuf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

void append_shortest(std::string& out, float v) {
    if (append_special(out, v)) return;
    char buf[kBuf];
    auto r = std::to_chars(buf, buf + kBuf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

}  // namespace qb::numfmt
