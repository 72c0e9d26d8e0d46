#include "scene/series.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "scene/builders.hpp"
#include "util/hugepages.hpp"
#include "util/parallel.hpp"
#include "util/simd.hpp"
#include "util/vec.hpp"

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

using vec::load;
using vec::V2;
using vec::V4;
using vec::vmax;
using vec::vsqrt;

// The greatest lane (no NaN lanes), by folding halves together.
template <class V>
[[gnu::always_inline]] inline double lane_max(V v) {
    using VI = decltype(V{} < V{});
    if constexpr (sizeof(V) == 32) {
        v = vmax(v, __builtin_shuffle(v, VI{2, 3, 0, 1}));
        v = vmax(v, __builtin_shuffle(v, VI{1, 0, 3, 2}));
    } else {
        v = vmax(v, __builtin_shuffle(v, VI{1, 0}));
    }
    return v[0];
}

// Whether any lane of a comparison result is set: halves folded together
// by shuffles (extracting the lanes one by one costs more than the rest of a
// group's arithmetic).
template <class VI>
[[gnu::always_inline]] inline bool any_lane(VI m) {
    if constexpr (sizeof(VI) == 32) {
        m |= __builtin_shuffle(m, VI{2, 3, 0, 1});
        m |= __builtin_shuffle(m, VI{1, 0, 3, 2});
    } else {
        m |= __builtin_shuffle(m, VI{1, 0});
    }
    return m[0] != 0;
}

// The first lane of the pair (a, b), a's lanes first, that equals t (one does).
template <class V>
[[gnu::always_inline]] inline size_t first_equal(V a, V b, double t) {
    constexpr size_t W = sizeof(V) / sizeof(double);
    size_t k = 0;
    while ((k < W ? a[k] : b[k - W]) != t) ++k;
    return k;
}

}  // namespace

// A group of points (two vectors of them) against the current direction at
// once. Between two emitted points the state only grows by maxima (the two
// sides' widths, the tip) and every per-point quantity depends on the origin
// and direction alone, so a group is one vector step as long as none of its
// points ends the segment. The strip only widens along the group, so its
// width after the last point decides whether any point ends the segment on
// width. The arithmetic is push()'s, operation for operation: the kept points
// are the same to the bit. Returns how many of the points were taken (all,
// or the ones before the first that ends the segment, which the caller
// pushes).
template <class V>
[[gnu::always_inline]] inline size_t RunReducer::scan_group(const double* xs, const double* ys) {
    constexpr size_t W = sizeof(V) / sizeof(double);
    using VI = decltype(V{} < V{});
    V dot[2], perp2[2];
    VI left[2];
    for (size_t k = 0; k < 2; ++k) {
        const V vx = load<V>(xs + W * k) - origin_.x, vy = load<V>(ys + W * k) - origin_.y;
        dot[k] = dir_.x * vx + dir_.y * vy;
        const V p = vx * vx + vy * vy - dot[k] * dot[k] / dir_len2_;
        perp2[k] = p >= 0 ? p : V{};  // NaN or rounding below zero
        left[k] = dir_.x * vy - dir_.y * vx >= 0;
    }
    const V zero{};
    const double ml = lane_max(vmax(left[0] ? perp2[0] : zero, left[1] ? perp2[1] : zero));
    const double mr = lane_max(vmax(left[0] ? zero : perp2[0], left[1] ? zero : perp2[1]));
    const bool grows = ml > left_ || mr > right_;
    const double l = ml > left_ ? ml : left_, r = mr > right_ ? mr : right_;
    double width = width_;
    if (grows) {
        const V2 root = vsqrt(V2{l, r});
        width = root[0] + root[1];
    }
    const VI back = (dot[0] < 0) | (dot[1] < 0);
    if (!any_lane(back) && !(width > tau_)) {
        left_ = l;
        right_ = r;
        width_ = width;
        // The tip: the first point of the greatest projection, if it beats
        // the tip so far (NaN projections never do).
        const V d0 = dot[0] == dot[0] ? dot[0] : zero - INFINITY;
        const V d1 = dot[1] == dot[1] ? dot[1] : zero - INFINITY;
        const double top = lane_max(vmax(d0, d1));
        if (top > tip_dot_) {
            const size_t k = first_equal(d0, d1, top);
            tip_ = {xs[k], ys[k]};
            tip_dot_ = top;
        }
        pending_ = {xs[2 * W - 1], ys[2 * W - 1]};
        pending_dot_ = dot[1][W - 1];
        last_ = pending_;
        count_ += 2 * W;
        return 2 * W;
    }
    // A point of the group ends the segment: take the points before it one
    // by one, as push() would.
    size_t k = 0;
    for (; k < 2 * W; ++k) {
        const double d = dot[k / W][k % W];
        const Strip strip = widened(left[k / W][k % W] != 0, perp2[k / W][k % W]);
        if (d < 0 || strip.width > tau_) break;
        left_ = strip.left;
        right_ = strip.right;
        width_ = strip.width;
        take({xs[k], ys[k]}, d);
        last_ = pending_;
        ++count_;
    }
    return k;
}

template <class V>
[[gnu::always_inline]] inline void RunReducer::push_group_wise(const double* xs, const double* ys, size_t m,
                                                               size_t base) {
    constexpr size_t G = 2 * sizeof(V) / sizeof(double);
    size_t i = 0;
    while (i < m) {
        if (has_dir_ && count_ >= 2) {
            while (i + G <= m) {
                const size_t k = scan_group<V>(xs + i, ys + i);
                i += k;
                if (k < G) break;
            }
            if (i >= m) break;
        }
        const size_t before = out_.points.size();
        push({xs[i], ys[i]});
        if (marks_ && count_ > 1 && out_.points.size() != before)
            marks_->push_back({base + i, emitted_, out_.verbs.size(), out_.points.size(), false});
        ++i;
    }
}

#ifdef QB_SIMD_X86
QB_TARGET_AVX2 void RunReducer::push_many_avx2(const double* xs, const double* ys, size_t m, size_t base) {
    push_group_wise<V4>(xs, ys, m, base);
}
#endif

void RunReducer::push_many(const double* xs, const double* ys, size_t m, size_t base) {
#ifdef QB_SIMD_X86
    if (simd::has_avx2()) {
        push_many_avx2(xs, ys, m, base);
        return;
    }
#endif
    push_group_wise<V2>(xs, ys, m, base);
}

namespace {

// Room for a path's verbs and points, taken in huge pages where the kernel
// allows: a large line's output would otherwise be faulted in 4 KiB at a
// time (a 16-million-point line unreduced: 65,000 faults, more than the
// rest of the call).
void reserve_path(Path& path, size_t verbs, size_t points) {
    path.verbs.reserve(verbs);
    path.points.reserve(points);
    advise_huge_pages(path.verbs.data(), path.verbs.capacity() * sizeof(PathVerb));
    advise_huge_pages(path.points.data(), path.points.capacity() * sizeof(Point));
}

// Lines of this many points or more are reduced in pieces of half as many.
constexpr size_t kSpeculate = size_t{1} << 18;

// Points [begin, end) through `mx` and `my` into the reducer: blocks of
// points are mapped first (a loop the compiler vectorises), then handed to
// the reducer as stretches of finite points.
template <class MapX, class MapY>
void reduce_range(RunReducer& run, const double* xs, const double* ys, size_t begin, size_t end, MapX mx,
                  MapY my) {
    constexpr size_t kBlock = 512;
    double bx[kBlock], by[kBlock];
    for (size_t i0 = begin; i0 < end; i0 += kBlock) {
        const size_t m = std::min(kBlock, end - i0);
        for (size_t j = 0; j < m; ++j) {
            bx[j] = mx(xs[i0 + j]);
            by[j] = my(ys[i0 + j]);
        }
        // v - v is zero for a finite v and NaN for a NaN or an infinity, so
        // the lane sums stay zero exactly when every point is finite. Whole
        // vectors: a plain sum would not be vectorised (it would reorder a
        // floating-point sum), and SSE2 has no 64-bit integer compare.
        V2 bad{};
        size_t j = 0;
        for (; j + 2 <= m; j += 2) {
            const V2 u = load<V2>(bx + j), v = load<V2>(by + j);
            bad += (u - u) + (v - v);
        }
        for (; j < m; ++j) bad[0] += (bx[j] - bx[j]) + (by[j] - by[j]);
        const bool nonfinite = !(bad[0] == 0 && bad[1] == 0);
        if (!nonfinite) {
            run.push_many(bx, by, m, i0);
            continue;
        }
        for (size_t j = 0; j < m;) {
            if (!(std::isfinite(bx[j]) && std::isfinite(by[j]))) {
                run.finish_at(i0 + j);
                ++j;
                continue;
            }
            size_t e = j + 1;
            while (e < m && std::isfinite(bx[e]) && std::isfinite(by[e])) ++e;
            run.push_many(bx + j, by + j, e - j, i0 + j);
            j = e;
        }
    }
}

// The line's points through `mx` and `my` (the data-to-device maps of the two
// axes, fixed per call so the common linear case inlines).
template <class MapX, class MapY>
void build_line(Path& path, std::span<const double> xs, std::span<const double> ys, size_t n, MapX mx, MapY my,
                const LineStyle& style) {
    const bool reduce = style.simplify && style.simplify_threshold > 0;  // NaN: no reduction
    if (!reduce) {
        reserve_path(path, n, n);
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
    const double tau = style.simplify_threshold;
    if (n < kSpeculate) {
        // The reducer keeps at least the ends of each run; start with room
        // for half the points, which most reduced lines stay well below.
        path.verbs.reserve(n / 2 + 2);
        path.points.reserve(n / 2 + 2);
        RunReducer run(path, tau);
        reduce_range(run, xs.data(), ys.data(), 0, n, mx, my);
        run.finish();
        return;
    }
    // Long lines are reduced in pieces on the worker pool. The reduction is
    // sequential, so every piece but the first starts as if a run began
    // there and notes its marks; then the true reducer, which has reached
    // the piece's start, goes on point by point until it comes to a mark of
    // the piece (the same point pushed, the same point emitted): from there
    // on the two are in the same state, and the piece's output is the
    // line's. The pieces depend only on n, so neither does the result on
    // the number of workers.
    const size_t pieces = (n + kSpeculate / 2 - 1) / (kSpeculate / 2);
    std::vector<Path> outs(pieces);
    std::vector<std::vector<RunReducer::Mark>> marks(pieces);
    std::vector<std::unique_ptr<RunReducer>> runs(pieces);
    auto start = [&](size_t k) { return n / pieces * k; };
    parallel::for_each_index(pieces, [&](size_t k) {
        const size_t b = start(k), e = k + 1 == pieces ? n : start(k + 1);
        outs[k].verbs.reserve((e - b) / 2 + 2);
        outs[k].points.reserve((e - b) / 2 + 2);
        runs[k] = std::make_unique<RunReducer>(outs[k], tau);
        if (k > 0) runs[k]->record_marks(&marks[k]);
        reduce_range(*runs[k], xs.data(), ys.data(), b, e, mx, my);
    });
    struct Slice {
        const Path* out;
        size_t v0, p0, v1, p1;
    };
    std::vector<Slice> slices;
    size_t cur = 0, v0 = 0, p0 = 0;  // the true reducer, and where its part of the output starts
    // The true reducer goes on through a piece in blocks, noting its own
    // marks, until one of them is a mark of the piece; pushing past that
    // point does no harm, as its output from there on is dropped for the
    // piece's.
    constexpr size_t kStitchBlock = 2048;
    std::vector<RunReducer::Mark> own;
    for (size_t k = 1; k < pieces; ++k) {
        RunReducer& run = *runs[cur];
        const Path& out = outs[cur];
        const std::vector<RunReducer::Mark>& mk = marks[k];
        size_t m = 0;
        const RunReducer::Mark* hit = nullptr;
        RunReducer::Mark at{};  // the true reducer's mark where they meet
        const size_t e = k + 1 == pieces ? n : start(k + 1);
        run.record_marks(&own);
        for (size_t i0 = start(k); i0 < e && !hit; i0 += kStitchBlock) {
            own.clear();
            reduce_range(run, xs.data(), ys.data(), i0, std::min(e, i0 + kStitchBlock), mx, my);
            for (const RunReducer::Mark& t : own) {
                while (m < mk.size() && mk[m].index < t.index) ++m;
                for (size_t q = m; q < mk.size() && mk[q].index == t.index && !hit; ++q) {
                    if (mk[q].finish != t.finish) continue;
                    if (t.finish || (mk[q].p.x == t.p.x && mk[q].p.y == t.p.y)) hit = &mk[q];
                }
                if (hit) {
                    at = t;
                    break;
                }
            }
        }
        run.record_marks(nullptr);
        if (!hit) continue;  // the true reducer took the whole piece itself
        slices.push_back({&out, v0, p0, at.verbs, at.points});
        cur = k;
        v0 = hit->verbs;
        p0 = hit->points;
    }
    runs[cur]->finish();
    slices.push_back({&outs[cur], v0, p0, outs[cur].verbs.size(), outs[cur].points.size()});
    size_t nv = 0, np = 0;
    for (const Slice& s : slices) {
        nv += s.v1 - s.v0;
        np += s.p1 - s.p0;
    }
    reserve_path(path, nv, np);
    for (const Slice& s : slices) {
        path.verbs.insert(path.verbs.end(), s.out->verbs.begin() + s.v0, s.out->verbs.begin() + s.v1);
        path.points.insert(path.points.end(), s.out->points.begin() + s.p0, s.out->points.begin() + s.p1);
    }
}

}  // namespace

PathNode make_line(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                   const LineStyle& style) {
    PathNode node;
    node.stroke = make_stroke(style.color, style.width, style.dash, style.cap, style.join, style.dash_offset);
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

