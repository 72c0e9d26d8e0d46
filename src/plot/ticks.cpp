#include "plot/ticks.hpp"

#include <cmath>
#include <limits>

#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace qb::plot {

namespace {

// 10^k by binary exponentiation (the reciprocal for negative k), so that tick
// rounding does not depend on the C library's pow for integral exponents.
double pow10i(int k) {
    double base = 10.0, result = 1.0;
    unsigned e = static_cast<unsigned>(k < 0 ? -static_cast<long long>(k) : k);
    while (e) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    return k < 0 ? 1.0 / result : result;
}

double round_12_significant(double v) {
    if (v == 0 || !std::isfinite(v)) return v;
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    const double p = pow10i(11 - e);
    if (!std::isfinite(p) || p == 0) return v;
    return std::round(v * p) / p;
}

int label_decimals(double step) {
    if (step == 0 || !std::isfinite(step)) return 0;
    for (int s = 0; s <= 17; ++s) {
        const double u = std::fabs(step) * pow10i(s);
        if (u >= 0.999999999 && std::fabs(u - std::round(u)) < 1e-6 * u) return s;
    }
    return 17;
}

std::string label(double value, int decimals) {
    if (value == 0) value = 0.0;  // a negative zero is written as zero
    std::string text = numfmt::fixed(value, decimals);
    if (text.size() > 1 && text[0] == '-' && text[1] == '0' &&
        text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

// Ticks beyond this count would only exhaust memory; no axis asks for them.
constexpr double kMaxTicks = 16777216.0;

}  // namespace

double nice_step(double span, double n) {
    const double s = std::fabs(span);
    const double m = std::pow(10.0, std::floor(std::log10(s / n)));
    for (double f : {1.0, 2.0, 2.5, 5.0}) {
        const double c = f * m;
        if (s / c <= (n - 1) + 1e-9) return c;
    }
    return 10 * m;
}

std::vector<Tick> nice_ticks(double vmin, double vmax, uint32_t max_ticks) {
    const double n = max_ticks <= 2 ? 2.0 : static_cast<double>(max_ticks);
    double lo = vmin, hi = vmax;
    if (vmin > vmax || std::isnan(vmin) || std::isnan(vmax)) std::swap(lo, hi);

    const double a = std::isnan(vmin) ? vmax : vmin;
    const double b = std::isnan(vmax) ? vmin : vmax;
    const double label_span = std::fmax(a, b) - std::fmin(a, b);
    const double label_step =
        std::isfinite(label_span) && label_span != 0 ? nice_step(label_span, n) : 1.0;
    const int decimals = label_decimals(label_step);

    std::vector<Tick> ticks;
    auto push = [&](double v) { ticks.push_back({v == 0 ? 0.0 : v, label(v, decimals)}); };
    if (!std::isfinite(lo) || !std::isfinite(hi) || vmin == vmax) {
        ticks.push_back({lo, label(lo, decimals)});
        return ticks;
    }
    const double span = hi - lo;
    if (!std::isfinite(span)) {
        // The multiples of a unit step over an overflowing span are unbounded:
        // the bounds themselves are the ticks.
        push(lo);
        push(hi);
        return ticks;
    }
    const double step = nice_step(span, n);
    const double eps = step * 1e-9;
    // Within eps of the largest double the nudge itself overflows to an
    // infinity (and an unbounded count of multiples): the bound is used as it is.
    const double lo_nudged = std::isfinite(lo - eps) ? lo - eps : lo;
    const double hi_nudged = std::isfinite(hi + eps) ? hi + eps : hi;
    const double first = std::ceil(lo_nudged / step);
    const double last = std::floor(hi_nudged / step);
    // A span of a few subnormals divided by the budget underflows to a zero
    // step, and the multiples are then NaN: the bounds are the ticks, as when
    // no multiple falls inside the range.
    if (last < first || !(step > 0) || std::isnan(first) || std::isnan(last)) {
        push(lo);
        push(hi);
        return ticks;
    }
    if (last - first + 1 > kMaxTicks)
        throw MemoryError("too many ticks: " + numfmt::fixed(last - first + 1, 0));
    ticks.reserve(static_cast<size_t>(std::fmin(last - first + 1, n)));
    for (double k = first; k <= last + 0.5 && ticks.size() < static_cast<size_t>(n); k += 1.0) {
        push(round_12_significant(step * k));
        if (k + 1.0 == k) break;  // beyond 2^53 the counter no longer moves
    }
    return ticks;
}

namespace {

struct MinMax {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    void add(double v) {
        if (!std::isfinite(v)) return;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        any = true;
    }
    std::optional<Range> result() const { return any ? std::optional<Range>({lo, hi}) : std::nullopt; }
};

}  // namespace

std::optional<Range> data_range(std::span<const double> values) {
    MinMax r;
    for (double v : values) r.add(v);
    return r.result();
}

std::optional<Range> positive_range(std::span<const double> values) {
    MinMax r;
    for (double v : values)
        if (v > 0) r.add(v);
    return r.result();
}

std::optional<Range> offset_range(std::span<const double> values, std::span<const double> offsets,
                                  bool two_sided) {
    MinMax r;
    const size_t n = std::min(values.size(), offsets.size());
    for (size_t i = 0; i < n; ++i) {
        if (two_sided) r.add(values[i] - offsets[i]);
        r.add(values[i] + offsets[i]);
    }
    return r.result();
}

std::optional<std::pair<Range, Range>> paired_range(std::span<const double> xs,
                                                    std::span<const double> ys) {
    MinMax rx, ry;
    const size_t n = std::min(xs.size(), ys.size());
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        rx.add(xs[i]);
        ry.add(ys[i]);
    }
    if (!rx.any) return std::nullopt;
    return std::pair<Range, Range>{{rx.lo, rx.hi}, {ry.lo, ry.hi}};
}

}  // namespace qb::plot
