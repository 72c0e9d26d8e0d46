#include "plot/contour.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "plot/guards.hpp"
#include "util/errors.hpp"

namespace qb::plot {

namespace {

// ---- marching squares ----

enum Edge : uint8_t { Top, Left, Bottom, Right };

// One iso-line piece inside cell (r, c), from the point on edge e[0] to the
// point on edge e[1].
struct Seg {
    double x0, y0, x1, y1;
    uint32_t r, c;
    uint32_t level;  // position in the caller's level list
    Edge e[2];
};

struct Cell {
    double tl, tr, br, bl;
    uint32_t r, c;
};

inline double crossing(double level, double a, double b) { return b == a ? 0.5 : (level - a) / (b - a); }

inline std::array<double, 2> edge_point(const Cell& k, double level, Edge e) {
    const double c = k.c, r = k.r;
    switch (e) {
    case Top: return {c + crossing(level, k.tl, k.tr), r};
    case Left: return {c, r + crossing(level, k.tl, k.bl)};
    case Bottom: return {c + crossing(level, k.bl, k.br), r + 1};
    case Right: return {c + 1, r + crossing(level, k.tr, k.br)};
    }
    return {0, 0};
}

inline void push_seg(std::vector<Seg>& out, const Cell& k, double level, uint32_t li, Edge a, Edge b) {
    const auto p = edge_point(k, level, a);
    const auto q = edge_point(k, level, b);
    out.push_back({p[0], p[1], q[0], q[1], k.r, k.c, li, {a, b}});
}

// The segments of one crossed cell at one level (code neither 0 nor 15).
void cell_segments(std::vector<Seg>& out, const Cell& k, double level, uint32_t li) {
    const int code = 8 * (k.tl >= level) + 4 * (k.tr >= level) + 2 * (k.br >= level) + (k.bl >= level);
    switch (code) {
    case 1:
    case 14: push_seg(out, k, level, li, Bottom, Left); break;
    case 2:
    case 13: push_seg(out, k, level, li, Right, Bottom); break;
    case 3:
    case 12: push_seg(out, k, level, li, Right, Left); break;
    case 4:
    case 11: push_seg(out, k, level, li, Top, Right); break;
    case 6:
    case 9: push_seg(out, k, level, li, Top, Bottom); break;
    case 7:
    case 8: push_seg(out, k, level, li, Top, Left); break;
    case 5:
    case 10: {
        // Saddle: the diagonal pair on the same side as the cell mean is
        // joined through the centre.
        const double mean = ((k.tl + k.tr) + k.br + k.bl) * 0.25;
        if ((code == 5) == (mean >= level)) {
            push_seg(out, k, level, li, Left, Top);
            push_seg(out, k, level, li, Right, Bottom);
        } else {
            push_seg(out, k, level, li, Top, Right);
            push_seg(out, k, level, li, Bottom, Left);
        }
        break;
    }
    default: break;
    }
}

constexpr uint32_t kNonFinite = UINT32_MAX;

struct SortedLevels {
    std::vector<double> value;   // ascending, NaN levels left out
    std::vector<uint32_t> index; // position in the caller's list
};

// Number of levels <= v (the vertex's "bucket"), or kNonFinite. A cell is
// crossed by exactly the levels whose sorted positions lie in
// [min bucket, max bucket) of its corners. Neighbouring vertices mostly share
// a bucket, so the previous answer is tried first.
inline uint32_t bucket_of(const std::vector<double>& lv, double v, uint32_t hint) {
    if (!std::isfinite(v)) return kNonFinite;
    const uint32_t m = static_cast<uint32_t>(lv.size());
    if (hint <= m && (hint == 0 || lv[hint - 1] <= v) && (hint == m || v < lv[hint])) return hint;
    return static_cast<uint32_t>(std::upper_bound(lv.begin(), lv.end(), v) - lv.begin());
}

void fill_buckets(const double* row, uint32_t w, const std::vector<double>& lv, uint32_t* out) {
    uint32_t hint = 0;
    for (uint32_t c = 0; c < w; ++c) {
        const uint32_t b = bucket_of(lv, row[c], hint);
        out[c] = b;
        if (b != kNonFinite) hint = b;
    }
}

// Segments of every level for the cell rows [r0, r1), in row-major cell order.
void scan_rows(const double* v, uint32_t w, uint32_t r0, uint32_t r1, const SortedLevels& sl, std::vector<Seg>& out) {
    std::vector<uint32_t> upper(w), lower(w);
    fill_buckets(v + uint64_t{r0} * w, w, sl.value, upper.data());
    for (uint32_t r = r0; r < r1; ++r) {
        const double* top = v + uint64_t{r} * w;
        const double* bot = top + w;
        fill_buckets(bot, w, sl.value, lower.data());
        for (uint32_t c = 0; c + 1 < w; ++c) {
            const uint32_t a0 = upper[c], a1 = upper[c + 1], b0 = lower[c], b1 = lower[c + 1];
            if (a0 == a1 && b0 == b1 && a0 == b0) continue;  // uncrossed (or all non-finite)
            if (a0 == kNonFinite || a1 == kNonFinite || b0 == kNonFinite || b1 == kNonFinite) continue;
            const uint32_t lo = std::min(std::min(a0, a1), std::min(b0, b1));
            const uint32_t hi = std::max(std::max(a0, a1), std::max(b0, b1));
            const Cell k{top[c], top[c + 1], bot[c + 1], bot[c], r, c};
            for (uint32_t j = lo; j < hi; ++j) cell_segments(out, k, sl.value[j], sl.index[j]);
        }
        std::swap(upper, lower);
    }
}

// ---- stitching ----

constexpr int64_t kNone = -1;

inline uint64_t edge_key(const Seg& s, int end, uint64_t w) {
    const uint64_t i = uint64_t{s.r} * w + s.c;
    switch (s.e[end]) {
    case Top: return 2 * i;
    case Left: return 2 * i + 1;
    case Bottom: return 2 * (i + w);
    case Right: return 2 * (i + 1) + 1;
    }
    return 0;
}

// For every endpoint (segment * 2 + end), the endpoint of the other segment
// on the same grid edge, or kNone. Only neighbouring cells share an edge, and
// the segments arrive in row-major cell order, so a top edge meets the bottom
// endpoints of the row above (in column order) and a left edge the right
// endpoint of the cell before.
std::vector<int64_t> link_endpoints(std::span<const Seg> segs) {
    std::vector<int64_t> partner(segs.size() * 2, kNone);
    auto link = [&](int64_t a, int64_t b) {
        partner[static_cast<size_t>(a)] = b;
        partner[static_cast<size_t>(b)] = a;
    };
    struct Slot {
        uint32_t c;
        int64_t ep;
    };
    std::vector<Slot> prev_bottom, cur_bottom;
    size_t p = 0;
    int64_t prev_row = -1, cur_row = -1;
    int64_t cell_r = -1, cell_c = -1;
    int64_t pending_right = kNone;           // right endpoint of the current cell
    int64_t right_r = -1, right_c = -1, right_ep = kNone;  // right endpoint of an earlier cell
    for (size_t si = 0; si < segs.size(); ++si) {
        const Seg& s = segs[si];
        if (s.r != cell_r || s.c != cell_c) {
            if (pending_right != kNone) {
                right_r = cell_r;
                right_c = cell_c;
                right_ep = pending_right;
                pending_right = kNone;
            }
            if (s.r != cur_row) {
                if (cur_row >= 0 && s.r == cur_row + 1) {
                    std::swap(prev_bottom, cur_bottom);
                    prev_row = cur_row;
                } else {
                    prev_bottom.clear();
                    prev_row = -1;
                }
                cur_bottom.clear();
                p = 0;
                cur_row = s.r;
            }
            cell_r = s.r;
            cell_c = s.c;
        }
        for (int end = 0; end < 2; ++end) {
            const int64_t ep = static_cast<int64_t>(si * 2 + end);
            switch (s.e[end]) {
            case Top:
                if (prev_row >= 0 && prev_row + 1 == s.r) {
                    while (p < prev_bottom.size() && prev_bottom[p].c < s.c) ++p;
                    if (p < prev_bottom.size() && prev_bottom[p].c == s.c) link(ep, prev_bottom[p].ep);
                }
                break;
            case Left:
                if (right_ep != kNone && right_r == s.r && right_c + 1 == s.c) link(ep, right_ep);
                break;
            case Bottom: cur_bottom.push_back({s.c, ep}); break;
            case Right: pending_right = ep; break;
            }
        }
    }
    return partner;
}

inline std::array<double, 2> endpoint(const Seg& s, int end) {
    return end == 0 ? std::array<double, 2>{s.x0, s.y0} : std::array<double, 2>{s.x1, s.y1};
}

// Follows segments from segment `s`, entering at endpoint `end`, until the
// line closes on its start edge or runs out.
ContourLine walk(std::span<const Seg> segs, const std::vector<int64_t>& partner, std::vector<uint8_t>& taken,
                 size_t s, int end, uint64_t w, uint64_t level) {
    ContourLine line;
    line.level = level;
    const uint64_t k0 = edge_key(segs[s], end, w);
    line.points.push_back(endpoint(segs[s], end));
    int entry = end;
    for (;;) {
        taken[s] = 1;
        const int exit = 1 - entry;
        if (edge_key(segs[s], exit, w) == k0) {
            line.closed = true;
            break;
        }
        line.points.push_back(endpoint(segs[s], exit));
        const int64_t next = partner[s * 2 + static_cast<size_t>(exit)];
        if (next == kNone || taken[static_cast<size_t>(next) / 2]) break;
        s = static_cast<size_t>(next) / 2;
        entry = static_cast<int>(next & 1);
    }
    return line;
}

void stitch_polylines(std::span<const Seg> segs, uint64_t w, uint64_t level, std::vector<ContourLine>& out) {
    const auto partner = link_endpoints(segs);
    std::vector<uint8_t> taken(segs.size(), 0);
    // Open lines first, each walked from its loose end.
    for (size_t s = 0; s < segs.size(); ++s) {
        if (taken[s]) continue;
        if (partner[s * 2] == kNone)
            out.push_back(walk(segs, partner, taken, s, 0, w, level));
        else if (partner[s * 2 + 1] == kNone)
            out.push_back(walk(segs, partner, taken, s, 1, w, level));
    }
    // What is left forms rings.
    for (size_t s = 0; s < segs.size(); ++s)
        if (!taken[s]) out.push_back(walk(segs, partner, taken, s, 0, w, level));
}

}  // namespace

std::vector<ContourLine> contour_lines(std::span<const double> values, uint32_t w, uint32_t h,
                                       std::span<const double> levels) {
    check_grid(values.size(), w, h, "contour_lines");
    std::vector<ContourLine> result;
    if (w < 2 || h < 2 || levels.empty()) return result;
    if (levels.size() >= UINT32_MAX) throw ValueError("contour_lines: too many levels");

    SortedLevels sl;
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < levels.size(); ++i)
        if (!std::isnan(levels[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return levels[a] < levels[b]; });
    for (uint32_t i : order) {
        sl.value.push_back(levels[i]);
        sl.index.push_back(i);
    }
    if (sl.value.empty()) return result;

    // Segments of all levels, one chunk of cell rows per task; concatenating
    // the chunks in order gives row-major order whatever the scheduling.
    const uint32_t cell_rows = h - 1;
    const uint32_t rows_per_chunk = std::max<uint32_t>(1, static_cast<uint32_t>(65536 / w));
    const uint32_t nchunks = (cell_rows + rows_per_chunk - 1) / rows_per_chunk;
    std::vector<std::vector<Seg>> chunks(nchunks);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, nchunks, 1), [&](const tbb::blocked_range<uint32_t>& rg) {
        for (uint32_t k = rg.begin(); k < rg.end(); ++k) {
            const uint32_t r0 = k * rows_per_chunk;
            const uint32_t r1 = std::min(cell_rows, r0 + rows_per_chunk);
            scan_rows(values.data(), w, r0, r1, sl, chunks[k]);
        }
    }, tbb::simple_partitioner{});

    // Group by level, keeping creation order inside each level.
    const size_t nlevels = levels.size();
    std::vector<size_t> start(nlevels + 1, 0);
    for (const auto& ch : chunks)
        for (const Seg& s : ch) ++start[s.level + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<Seg> segs(start[nlevels]);
    {
        std::vector<size_t> pos(start.begin(), start.end() - 1);
        for (auto& ch : chunks) {
            for (const Seg& s : ch) segs[pos[s.level]++] = s;
            std::vector<Seg>().swap(ch);
        }
    }

    std::vector<std::vector<ContourLine>> per_level(nlevels);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nlevels, 1), [&](const tbb::blocked_range<size_t>& rg) {
        for (size_t li = rg.begin(); li < rg.end(); ++li) {
            if (start[li] == start[li + 1]) continue;
            stitch_polylines(std::span<const Seg>(segs.data() + start[li], start[li + 1] - start[li]), w, li,
                             per_level[li]);
        }
    }, tbb::simple_partitioner{});
    size_t total = 0;
    for (const auto& v : per_level) total += v.size();
    result.reserve(total);
    for (auto& v : per_level)
        for (auto& line : v) result.push_back(std::move(line));
    return result;
}

namespace {

// Grid points along one side once every cell is cut into max(upsample, 1)
// pixels (a side of one point stays one).
uint64_t upsampled_side(uint32_t n, uint32_t upsample) {
    return uint64_t{std::max<uint32_t>(upsample, 1)} * (std::max<uint32_t>(n, 1) - 1) + 1;
}

}  // namespace

std::string contour_lines_request(size_t levels, uint32_t w, uint32_t h) {
    return "the lines of " + std::to_string(levels) + " levels over a " + std::to_string(w) + " x " +
           std::to_string(h) + " grid";
}

std::string contourf_request(uint32_t w, uint32_t h, uint32_t upsample) {
    return std::to_string(upsampled_side(w, upsample)) + " x " + std::to_string(upsampled_side(h, upsample)) + " px";
}

FilledContours contourf_image(std::span<const double> values, uint32_t w, uint32_t h, std::span<const double> edges,
                              std::span<const uint8_t> band_lut, uint32_t upsample) {
    check_grid(values.size(), w, h, "contourf_image");
    FilledContours out;
    if (w < 2 || h < 2 || edges.size() < 2) return out;

    const uint64_t P = std::max<uint32_t>(upsample, 1);
    const uint64_t W = upsampled_side(w, upsample), H = upsampled_side(h, upsample);
    check_alloc("contourf_image", contourf_request(w, h, upsample), static_cast<double>(W) * static_cast<double>(H) * 4.0);
    out.width = W;
    out.height = H;
    out.rgba.assign(W * H * 4, 0);

    const size_t n = edges.size();
    const double first = edges[0], last = edges[n - 1];
    const double tolerance = std::fabs(last - first) * 1e-9;
    const double lo = first - tolerance, hi = last + tolerance;
    bool ascending = true;
    for (size_t i = 0; i < n; ++i)
        if (std::isnan(edges[i]) || (i > 0 && edges[i - 1] > edges[i])) ascending = false;
    // The band of a value: the first b in 0 .. n-3 with value < edges[b + 1],
    // else n - 2. Neighbouring pixels mostly share a band, so with ascending
    // edges the previous pixel's band is tried before a binary search.
    const double* e = edges.data();
    auto band_of = [e, n, ascending](double value, size_t hint) -> size_t {
        if (ascending) {
            if ((hint == 0 || value >= e[hint]) && (hint == n - 2 || value < e[hint + 1])) return hint;
            return static_cast<size_t>(std::upper_bound(e + 1, e + n - 1, value) - (e + 1));
        }
        for (size_t b = 0; b + 2 < n; ++b)
            if (value < e[b + 1]) return b;
        return n - 2;
    };
    const size_t lut_bands = band_lut.size() / 4;
    std::atomic<size_t> missing_band{SIZE_MAX};

    const double* v = values.data();
    const double fp = static_cast<double>(P);
    // The column terms are the same on every row.
    std::vector<uint64_t> col(W), col1(W);
    std::vector<double> colf(W);
    for (uint64_t j = 0; j < W; ++j) {
        const double gx = static_cast<double>(j) / fp;
        col[j] = std::min<uint64_t>(static_cast<uint64_t>(gx), w - 1);
        colf[j] = gx - static_cast<double>(col[j]);
        col1[j] = std::min<uint64_t>(col[j] + 1, w - 1);
    }
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, H, 16), [&](const tbb::blocked_range<uint64_t>& rg) {
        size_t hint = 0;
        for (uint64_t i = rg.begin(); i < rg.end(); ++i) {
            // Grid row 0 is the bottom row of the image.
            const double gy = static_cast<double>(H - 1 - i) / fp;
            const uint64_t r = std::min<uint64_t>(static_cast<uint64_t>(gy), h - 1);
            const double fy = gy - static_cast<double>(r);
            const uint64_t r1 = std::min<uint64_t>(r + 1, h - 1);
            const double* row0 = v + r * w;
            const double* row1 = v + r1 * w;
            uint8_t* px = out.rgba.data() + i * W * 4;
            for (uint64_t j = 0; j < W; ++j, px += 4) {
                const uint64_t c = col[j], c1 = col1[j];
                const double fx = colf[j];
                const double v00 = row0[c], v01 = row0[c1], v10 = row1[c], v11 = row1[c1];
                if (!std::isfinite(v00) || !std::isfinite(v01) || !std::isfinite(v10) || !std::isfinite(v11))
                    continue;
                const double top = v00 + fx * (v01 - v00);
                const double bottom = v10 + fx * (v11 - v10);
                const double value = top + fy * (bottom - top);
                // A value that overflowed to NaN has no band: leave a hole as
                // for non-finite data.
                if (std::isnan(value) || value < lo || value > hi) continue;
                const size_t b = band_of(value, hint);
                hint = b;
                if (b >= lut_bands) {
                    size_t seen = missing_band.load(std::memory_order_relaxed);
                    while (b < seen && !missing_band.compare_exchange_weak(seen, b)) {
                    }
                    continue;
                }
                std::copy_n(band_lut.data() + b * 4, 4, px);
            }
        }
    });
    if (const size_t b = missing_band.load(); b != SIZE_MAX)
        throw InconsistentArguments("contourf_image: band_lut holds " + std::to_string(band_lut.size()) +
                            " bytes, too few for band " + std::to_string(b));
    return out;
}

}  // namespace qb::plot
