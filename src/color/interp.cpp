/*
 * Builds 256-entry colormap tables: stops are copied, sorted stably by position and converted once
 * into the interpolation space, and each entry k blends the stops around t = k / 255 before
 * converting back to packed sRGB. rgba_lut widens such a table into four bytes per entry, the
 * layout of ColorMapper's lut.
 */
#include "color/interp.hpp"

#include "color/colorspace.hpp"
#include "util/errors.hpp"

#include <algorithm>
#include <bit>
#include <vector>

namespace qb::color {
namespace {

// Key whose signed order is the IEEE 754 total order of the doubles: -NaN,
// -inf, ..., -0.0, +0.0, ..., +inf, +NaN.
int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<int64_t>(v);
    // Negative doubles have the sign bit set, so bits is negative; xor with INT64_MAX flips the
    // other 63 bits, reversing their order so -1.0 sorts below -0.5.
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

Vec3 to_space(uint32_t rgb, InterpSpace space) {
    switch (space) {
    case InterpSpace::Oklab: return srgb_to_oklab(rgb);
    case InterpSpace::Lab: return srgb_to_lab(rgb);
    case InterpSpace::Linear: return srgb_to_linear(rgb);
    // Plain byte scaling without gamma decoding; from_space quantises straight back, so this space
    // blends encoded values.
    case InterpSpace::Srgb: return {red(rgb) / 255.0, green(rgb) / 255.0, blue(rgb) / 255.0};
    }
    return {};
}

uint32_t from_space(const Vec3& c, InterpSpace space) {
    switch (space) {
    case InterpSpace::Oklab: return oklab_to_srgb(c);
    case InterpSpace::Lab: return lab_to_srgb(c);
    case InterpSpace::Linear: return encode_linear(c);
    case InterpSpace::Srgb: return pack(quantise(c[0]), quantise(c[1]), quantise(c[2]));
    }
    return 0;
}

}  // namespace

InterpSpace parse_interp_space(std::string_view name) {
    if (name == "srgb") return InterpSpace::Srgb;
    if (name == "linear") return InterpSpace::Linear;
    if (name == "lab") return InterpSpace::Lab;
    return InterpSpace::Oklab;
}

Table table_from_stops(std::span<const ColorStop> stops, InterpSpace space) {
    if (stops.empty()) throw InconsistentArguments("table_from_stops needs at least one stop");

    std::vector<ColorStop> sorted(stops.begin(), stops.end());
    // Stable, so stops at one position keep their input order: with (0.5, red) then (0.5, blue), t
    // below 0.5 blends toward red and t above starts from blue.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ColorStop& a, const ColorStop& b) {
        return total_order_key(a.position) < total_order_key(b.position);
    });
    std::vector<Vec3> col(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) col[i] = to_space(sorted[i].rgb, space);

    const size_t last = sorted.size() - 1;
    Table out;
    for (size_t k = 0; k < out.size(); ++k) {
        const double t = static_cast<double>(k) / 255.0;
        Vec3 c;
        // Before the first stop and after the last, the end colours are held.
        if (t <= sorted[0].position) {
            c = col[0];
        } else if (t >= sorted[last].position) {
            c = col[last];
        } else {
            size_t i = 1;
            while (i <= last && !(t <= sorted[i].position)) ++i;
            if (i > last) {
                c = col[last];  // only reachable with NaN positions
            } else {
                const double p0 = sorted[i - 1].position, p1 = sorted[i].position;
                // Example: stops at 0.2 and 0.6 with t = 0.4 give f = 0.5.
                const double f = p1 > p0 ? (t - p0) / (p1 - p0) : 0.0;
                for (int j = 0; j < 3; ++j) c[j] = col[i - 1][j] + (col[i][j] - col[i - 1][j]) * f;
            }
        }
        out[k] = from_space(c, space);
    }
    return out;
}

std::vector<uint8_t> rgba_lut(std::span<const uint32_t> table, double alpha) {
    if (table.size() != 256) throw ValueError("colormap_rgba_lut needs exactly 256 entries");
    double a = alpha;
    if (a < 0) a = 0;
    if (a > 1) a = 1;
    // Alpha clamped first, so 1.5 gives 255 and -1 gives 0.
    const uint8_t ab = quantise(a);  // NaN gives 0
    std::vector<uint8_t> out(1024);
    for (size_t i = 0; i < 256; ++i) {
        out[4 * i] = red(table[i]);
        out[4 * i + 1] = green(table[i]);
        out[4 * i + 2] = blue(table[i]);
        out[4 * i + 3] = ab;
    }
    return out;
}

}  // namespace qb::color
