#include "vector/paint.hpp"

#include <cmath>

namespace qb::vector {

HatchShapes hatch_tile(const Hatch& h) {
    // Far enough out that every shape reaching into the cell is whole: lines
    // run on past the corners by their width, circles and stars centred in
    // the next cells are included.
    const double m = kHatchCell / 2 + h.width;
    return hatch_shapes(h, -m, -m, kHatchCell + m, kHatchCell + m);
}

std::optional<Transform> inverse(const Transform& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0) return std::nullopt;
    // + 0.0 turns the negative zeros of a plain scale into zeros.
    const Transform inv{m.d / det + 0.0, -m.b / det + 0.0, -m.c / det + 0.0, m.a / det + 0.0,
                        (m.c * m.f - m.d * m.e) / det + 0.0, (m.b * m.e - m.a * m.f) / det + 0.0};
    for (double v : {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f})
        if (!std::isfinite(v)) return std::nullopt;
    return inv;
}

}  // namespace qb::vector
