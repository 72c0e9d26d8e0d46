// Axis scales: the forward functions every data-to-device mapping goes
// through (lines, bands, markers, colormapped images, colour mapping).
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace qb {

struct ScaleFn {
    enum class Kind : uint8_t { Linear, Log, SymLog, Logit };

    Kind kind = Kind::Linear;
    double threshold = 1.0;  // linear threshold of SymLog

    // Exact, case-sensitive names; every unrecognised name is Linear. Never fails.
    static ScaleFn parse(std::string_view name);

    // The forward function; NaN outside the scale's domain.
    double operator()(double v) const {
        switch (kind) {
        case Kind::Linear: return v;
        case Kind::Log: return v > 0 ? std::log10(v) : NAN;
        case Kind::SymLog: return symlog(v, threshold);
        case Kind::Logit: return v > 0 && v < 1 ? std::log10(v / (1 - v)) : NAN;
        }
        return v;
    }

    // The linear part is stretched by 1 / (1 - 1/10) so the function is
    // continuous at +-t; the logarithm is ln(z) / ln(10) so every platform
    // gives the same bits.
    static double symlog(double v, double t) {
        constexpr double stretch = 10.0 / 9.0;
        if (std::isnan(v)) return v;
        const double a = std::fabs(v);
        if (a <= t) return v * stretch;
        const double s = t * (std::log(a / t) / 2.302585092994046 + stretch);
        return v < 0 ? -s : s;
    }
};

// A data point through the x and y scales and the data-to-device map
// (bx + ax * sx(x), by + ay * sy(y)).
struct DataMap {
    ScaleFn sx, sy;
    double ax = 1, bx = 0, ay = 1, by = 0;

    double x(double v) const { return bx + ax * sx(v); }
    double y(double v) const { return by + ay * sy(v); }
};

}  // namespace qb
