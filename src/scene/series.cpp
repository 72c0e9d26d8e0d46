#include "scene/series.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scene/builders.hpp"

namespace qb {

void RunReducer::finish() {
    // Runs of two points are never reduced, so two equal points stay a
    // zero-length segment (a dot under round caps) as they are unreduced.
    if (count_ >= 3) emit_tip();  // the pending point is the last one here
    if (count_ >= 2 && (count_ == 2 || last_.x != emitted_.x || last_.y != emitted_.y))
        emit(last_, false);
    count_ = 0;
    has_dir_ = false;
}

namespace {

// Two lanes: what every x86-64 has (SSE2), and as fast as four lanes where
// the divider and the square root set the pace.
typedef double V2 __attribute__((vector_size(16)));
typedef int64_t V2i __attribute__((vector_size(16)));

inline V2 load2(const double* p) {
    V2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline V2 vmax(V2 a, V2 b) { return a > b ? a : b; }

// Correctly rounded square roots of lanes that are not negative.
inline V2 vsqrt(V2 v) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return V2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// Running maximum over lanes 0..3 of (lo, hi), in lane order.
inline void prefix_max(V2& lo, V2& hi) {
    const V2 zero{};
    lo = vmax(lo, __builtin_shuffle(zero, lo, V2i{0, 2}));
    hi = vmax(hi, __builtin_shuffle(zero, hi, V2i{0, 2}));
    hi = vmax(hi, __builtin_shuffle(lo, V2i{1, 1}));
}

struct Lanes {
    V2 dot, perp2, s;
    V2i left;
};

}  // namespace

// Four points against the current direction at once. Between two emitted
// points the state only grows by maxima (the two sides' widths, the tip) and
// every per-point quantity depends on the origin and direction alone, so a
// group is one vector step as long as none of its points ends the segment.
// The arithmetic is push()'s, operation for operation, and the strip width
// uses sqrt(max(a, b)) = max(sqrt(a), sqrt(b)), so the result is the same to
// the bit. Returns how many of the four points were taken (all four, or the
// ones before the first that ends the segment, which the caller pushes).
[[gnu::always_inline]] inline size_t RunReducer::scan_group(const double* xs, const double* ys, double& sl, double& sr) {
    Lanes h[2];
    for (int k = 0; k < 2; ++k) {
        const V2 vx = load2(xs + 2 * k) - origin_.x, vy = load2(ys + 2 * k) - origin_.y;
        const V2 dot = dir_.x * vx + dir_.y * vy;
        V2 perp2 = vx * vx + vy * vy - dot * dot / dir_len2_;
        perp2 = perp2 >= 0 ? perp2 : V2{};  // NaN or rounding below zero
        const V2 cross = dir_.x * vy - dir_.y * vx;
        h[k] = {dot, perp2, vsqrt(perp2), cross >= 0};
    }
    const V2 zero{};
    V2 wl0 = h[0].left ? h[0].s : zero, wl1 = h[1].left ? h[1].s : zero;
    V2 wr0 = h[0].left ? zero : h[0].s, wr1 = h[1].left ? zero : h[1].s;
    prefix_max(wl0, wl1);
    prefix_max(wr0, wr1);
    wl0 = vmax(wl0, zero + sl);
    wl1 = vmax(wl1, zero + sl);
    wr0 = vmax(wr0, zero + sr);
    wr1 = vmax(wr1, zero + sr);
    const V2i end0 = (h[0].dot < 0) | (wl0 + wr0 > tau_), end1 = (h[1].dot < 0) | (wl1 + wr1 > tau_);
    const V2i any = end0 | end1;
    if (!(any[0] | any[1])) {
        const V2 pl = vmax(h[0].left ? h[0].perp2 : zero, h[1].left ? h[1].perp2 : zero);
        const V2 pr = vmax(h[0].left ? zero : h[0].perp2, h[1].left ? zero : h[1].perp2);
        const double ml = pl[0] > pl[1] ? pl[0] : pl[1], mr = pr[0] > pr[1] ? pr[0] : pr[1];
        if (ml > left_) left_ = ml;
        if (mr > right_) right_ = mr;
        sl = wl1[1];
        sr = wr1[1];
        width_ = sl + sr;
        // The tip: the first point of the greatest projection, if it beats
        // the tip so far (NaN projections never do).
        const V2 d0 = h[0].dot == h[0].dot ? h[0].dot : zero - INFINITY;
        const V2 d1 = h[1].dot == h[1].dot ? h[1].dot : zero - INFINITY;
        const V2 dm = vmax(d0, d1);
        const double top = dm[0] > dm[1] ? dm[0] : dm[1];
        if (top > tip_dot_) {
            const int k = d0[0] == top ? 0 : d0[1] == top ? 1 : d1[0] == top ? 2 : 3;
            tip_ = {xs[k], ys[k]};
            tip_dot_ = top;
        }
        pending_ = {xs[3], ys[3]};
        pending_dot_ = h[1].dot[1];
        last_ = pending_;
        count_ += 4;
        return 4;
    }
    const double dot[4] = {h[0].dot[0], h[0].dot[1], h[1].dot[0], h[1].dot[1]};
    const double perp2[4] = {h[0].perp2[0], h[0].perp2[1], h[1].perp2[0], h[1].perp2[1]};
    const bool left[4] = {h[0].left[0] != 0, h[0].left[1] != 0, h[1].left[0] != 0, h[1].left[1] != 0};
    const bool ends[4] = {end0[0] != 0, end0[1] != 0, end1[0] != 0, end1[1] != 0};
    const double wl[4] = {wl0[0], wl0[1], wl1[0], wl1[1]}, wr[4] = {wr0[0], wr0[1], wr1[0], wr1[1]};
    size_t k = 0;
    while (!ends[k]) {
        if (left[k]) {
            if (perp2[k] > left_) left_ = perp2[k];
        } else if (perp2[k] > right_) {
            right_ = perp2[k];
        }
        if (dot[k] > tip_dot_) {
            tip_ = {xs[k], ys[k]};
            tip_dot_ = dot[k];
        }
        pending_ = {xs[k], ys[k]};
        pending_dot_ = dot[k];
        ++k;
    }
    if (k > 0) {
        sl = wl[k - 1];
        sr = wr[k - 1];
        width_ = sl + sr;
        last_ = pending_;
        count_ += k;
    }
    return k;
}

void RunReducer::push_many(const double* xs, const double* ys, size_t m) {
    size_t i = 0;
    double sl = std::sqrt(left_), sr = std::sqrt(right_);
    while (i < m) {
        if (has_dir_ && count_ >= 2) {
            while (i + 4 <= m) {
                const size_t k = scan_group(xs + i, ys + i, sl, sr);
                i += k;
                if (k < 4) break;
            }
            if (i >= m) break;
        }
        push({xs[i], ys[i]});
        ++i;
        sl = std::sqrt(left_);
        sr = std::sqrt(right_);
    }
}

namespace {

// The line's points through `mx` and `my` (the data-to-device maps of the two
// axes, fixed per call so the common linear case inlines).
template <class MapX, class MapY>
void build_line(Path& path, std::span<const double> xs, std::span<const double> ys, size_t n, MapX mx, MapY my,
                const LineStyle& style) {
    const bool reduce = style.simplify && style.simplify_threshold > 0;  // NaN: no reduction
    if (!reduce) {
        path.verbs.reserve(n);
        path.points.reserve(n);
        bool open = false;
        for (size_t i = 0; i < n; ++i) {
            const double x = mx(xs[i]), y = my(ys[i]);
            if (!(std::isfinite(x) && std::isfinite(y))) {
                open = false;
                continue;
            }
            if (open) {
                path.line_to(x, y);
            } else {
                path.move_to(x, y);
                open = true;
            }
        }
        return;
    }
    // The reducer keeps at least the ends of each run; start with room for
    // half the points, which most reduced lines stay well below.
    path.verbs.reserve(n / 2 + 2);
    path.points.reserve(n / 2 + 2);
    RunReducer run(path, style.simplify_threshold);
    // Blocks of points are mapped first (a loop the compiler vectorises),
    // then handed to the reducer as stretches of finite points.
    constexpr size_t kBlock = 512;
    double bx[kBlock], by[kBlock];
    for (size_t i0 = 0; i0 < n; i0 += kBlock) {
        const size_t m = std::min(kBlock, n - i0);
        for (size_t j = 0; j < m; ++j) {
            bx[j] = mx(xs[i0 + j]);
            by[j] = my(ys[i0 + j]);
        }
        // A NaN or an infinity has every exponent bit set.
        constexpr uint64_t kExp = 0x7ff0000000000000ULL;
        uint64_t special = 0;
        for (size_t j = 0; j < m; ++j) {
            uint64_t u, v;
            std::memcpy(&u, bx + j, 8);
            std::memcpy(&v, by + j, 8);
            special |= ((u & kExp) == kExp) | ((v & kExp) == kExp);
        }
        if (!special) {
            run.push_many(bx, by, m);
            continue;
        }
        for (size_t j = 0; j < m;) {
            if (!(std::isfinite(bx[j]) && std::isfinite(by[j]))) {
                run.finish();
                ++j;
                continue;
            }
            size_t e = j + 1;
            while (e < m && std::isfinite(bx[e]) && std::isfinite(by[e])) ++e;
            run.push_many(bx + j, by + j, e - j);
            j = e;
        }
    }
    run.finish();
}

}  // namespace

PathNode make_line(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                   const LineStyle& style) {
    PathNode node;
    node.stroke = make_stroke(style.color, style.width, style.dash, style.cap, style.join);
    const size_t n = std::min(xs.size(), ys.size());
    const auto linear_x = [&](double v) { return map.bx + map.ax * v; };
    const auto linear_y = [&](double v) { return map.by + map.ay * v; };
    const auto any_x = [&](double v) { return map.x(v); };
    const auto any_y = [&](double v) { return map.y(v); };
    const bool lx = map.sx.kind == ScaleFn::Kind::Linear, ly = map.sy.kind == ScaleFn::Kind::Linear;
    if (lx && ly)
        build_line(node.path, xs, ys, n, linear_x, linear_y, style);
    else if (lx)
        build_line(node.path, xs, ys, n, linear_x, any_y, style);
    else if (ly)
        build_line(node.path, xs, ys, n, any_x, linear_y, style);
    else
        build_line(node.path, xs, ys, n, any_x, any_y, style);
    return node;
}

std::optional<PathNode> make_band(std::span<const double> seq, std::span<const double> lo,
                                  std::span<const double> hi, const DataMap& map, Color fill,
                                  bool swap_axes) {
    const size_t n = std::min({seq.size(), lo.size(), hi.size()});
    if (n < 2) return std::nullopt;
    std::vector<Point> poly;
    poly.reserve(2 * n);
    auto add = [&](double s, double v) {
        const double x = swap_axes ? map.x(v) : map.x(s);
        const double y = swap_axes ? map.y(s) : map.y(v);
        if (std::isfinite(x) && std::isfinite(y)) poly.push_back({x, y});
    };
    for (size_t i = 0; i < n; ++i) add(seq[i], lo[i]);
    for (size_t i = n; i-- > 0;) add(seq[i], hi[i]);
    if (poly.size() <= 2) return std::nullopt;
    PathNode node;
    node.path.verbs.reserve(poly.size() + 1);
    node.path.points.reserve(poly.size());
    node.path.move_to(poly[0].x, poly[0].y);
    for (size_t i = 1; i < poly.size(); ++i) node.path.line_to(poly[i].x, poly[i].y);
    node.path.close();
    node.fill = fill;
    return node;
}

}  // namespace qb

