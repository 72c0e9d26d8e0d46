#include "pdf/page.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "pdf/fonts.hpp"
#include "pdf/objects.hpp"
#include "pdf/paint.hpp"
#include "scene/paint.hpp"
#include "scene/images.hpp"
#include "scene/walk.hpp"
#include "vector/clip_cull.hpp"
#include "vector/output_image.hpp"
#include "vector/paint.hpp"
#include "text/outline.hpp"
#include "text/shape.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/xml.hpp"

namespace qb::pdf {

namespace {

struct Pt {
    float x, y;
};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A path as the page draws it: 32-bit points, consecutive move-tos merged and
// repeated closes dropped.
struct PagePath {
    std::vector<PathVerb> verbs;
    std::vector<Pt> points;

    // False when the path is not drawable: fewer than two elements, or a point
    // that is not finite in 32 bits.
    bool convert(const Path& p) {
        verbs.clear();
        points.clear();
        size_t pi = 0;
        for (PathVerb v : p.verbs) {
            const int np = verb_points(v);
            if (pi + np > p.points.size()) break;  // a malformed path ends where its points do
            if (v == PathVerb::MoveTo && !verbs.empty() && verbs.back() == PathVerb::MoveTo) {
                points.back() = {float(p.points[pi].x), float(p.points[pi].y)};
                pi += 1;
                if (!std::isfinite(points.back().x) || !std::isfinite(points.back().y)) return false;
                continue;
            }
            if (v == PathVerb::Close && !verbs.empty() && verbs.back() == PathVerb::Close) continue;
            verbs.push_back(v);
            for (int k = 0; k < np; ++k, ++pi) {
                const Pt q{float(p.points[pi].x), float(p.points[pi].y)};
                if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
                points.push_back(q);
            }
        }
        return verbs.size() >= 2;
    }

    // Length of every segment, curves measured along their control polygons
    // (never shorter than the curve).
    double length() const {
        double total = 0;
        size_t pi = 0;
        Pt start{0, 0}, cur{0, 0};
        auto step = [&](Pt q) {
            total += std::hypot(double(q.x) - cur.x, double(q.y) - cur.y);
            cur = q;
        };
        for (PathVerb v : verbs) {
            switch (v) {
            case PathVerb::MoveTo: start = cur = points[pi++]; break;
            case PathVerb::LineTo: step(points[pi++]); break;
            case PathVerb::QuadTo:
            case PathVerb::CurveTo:
                for (int k = verb_points(v); k > 0; --k) step(points[pi++]);
                break;
            case PathVerb::Close: step(start); break;
            }
        }
        return total;
    }

    // Bounds of every point, control points included.
    std::array<double, 4> bounds() const {
        std::array<double, 4> b{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const Pt& q : points) {
            b[0] = std::min<double>(b[0], q.x);
            b[1] = std::min<double>(b[1], q.y);
            b[2] = std::max<double>(b[2], q.x);
            b[3] = std::max<double>(b[3], q.y);
        }
        return b;
    }
};

// More dash segments than this along one path keep a viewer busy practically
// forever; such a pattern is far finer than anything visible, and the raster
// output strokes it solid.
constexpr double kMaxDashes = 1e6;

// The dash lengths to draw: a pattern that is not solid (an odd count of
// lengths written as it is, which viewers repeat twice over) and not so fine
// that `path` would hold kMaxDashes segments; anything else is solid.
std::vector<float> usable_dash(const Stroke& s, const PagePath& path) {
    const double period = dash_period(s);
    if (!(period > 0)) return {};
    const double per_period = double(s.dash->size() % 2 ? 2 * s.dash->size() : s.dash->size());
    if (!(path.length() / period * per_period < kMaxDashes)) return {};
    return *s.dash;
}

bool strokes(const std::optional<Stroke>& s) {
    return s && std::isfinite(float(s->width)) && float(s->width) > 0;
}

// What the page's graphics state holds, so that operators are written only
// when a value changes. Pushed and popped with q and Q.
struct GState {
    Color fill{0, 0, 0, 255};    // alpha unused
    Color stroke{0, 0, 0, 255};  // alpha unused
    double ca = 1, CA = 1;       // constant alphas of fill and stroke
    float width = 1;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    std::vector<float> dash;
    float dash_offset = 0;
    bool fill_pattern = false;  // the fill colour space is a pattern, not `fill`
};

void put_rgb(std::string& out, Color c) {
    put_num(out, c.r / 255.0);
    out += ' ';
    put_num(out, c.g / 255.0);
    out += ' ';
    put_num(out, c.b / 255.0);
}

bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Matrices keep every significant digit a 32-bit value has.
void put_matrix(std::string& out, const double (&m)[6]) {
    for (int i = 0; i < 6; ++i) {
        put_shortest(out, float(m[i]));
        out += ' ';
    }
    out += "cm\n";
}

class Renderer {
public:
    Renderer(Document& doc, FontSet& fonts, uint32_t resources, double dpi, double page_w, double page_h)
        : doc_(doc), fonts_(fonts), resources_(resources), dpi_(dpi), page_w_(page_w), page_h_(page_h) {}

    std::string content;
    ContentRows content_rows;

    // Draws `list` and the groups under it, each group's state set up around
    // its children.
    void nodes(const std::vector<Node>& list) {
        GroupFrame root;
        walk_nodes(
            list, root, [this](const Group& g, const GroupFrame&, GroupFrame& f) { return open(g, f); },
            [this](const Node& n, const GroupFrame&) { std::visit([this](const auto& v) { draw(v); }, n); },
            [this](GroupFrame& f, const GroupFrame&) { close(f); });
    }

    // "/ExtGState <<...>> /XObject <<...>>" entries for the resources.
    std::string resources() const {
        std::string r;
        if (!alphas_.empty()) {
            r += " /ExtGState <<";
            for (const auto& [entries, name] : alphas_) {
                r += " /" + name + " <<" + entries + ">>";
            }
            r += ">>";
        }
        if (!xobjects_.empty()) {
            r += " /XObject <<";
            for (const auto& [name, obj] : xobjects_) r += " /" + name + " " + std::to_string(obj) + " 0 R";
            r += ">>";
        }
        for (const auto& [key, list] : {std::pair{" /Shading <<", &shadings_}, std::pair{" /Pattern <<", &patterns_}}) {
            if (list->empty()) continue;
            r += key;
            for (const auto& [name, obj] : *list) r += " /" + name + " " + std::to_string(obj) + " 0 R";
            r += ">>";
        }
        return r;
    }

private:
    Document& doc_;
    FontSet& fonts_;
    uint32_t resources_;
    double dpi_, page_w_, page_h_;
    Transform ctm_;
    // Decimals of coordinates: a hundredth of a point on the page (a 7200th
    // of an inch), more under magnifying groups; text positions get one more.
    static constexpr int kPageDecimals = 2;
    int decimals_ = kPageDecimals;
    std::string* out_ = &content;
    ContentRows* rows_ = &content_rows;  // the row layout of *out_
    std::vector<int64_t> fixed_;         // a polyline's coordinates in units of the last decimal
    // Coordinates written as whole numbers of the last decimal, under a scale
    // by that unit: long polylines take two bytes less a point.
    bool whole_ = false;
    GState cur_;
    std::vector<GState> saved_;
    std::map<std::string, std::string> alphas_;  // entries -> resource name
    std::vector<std::pair<std::string, uint32_t>> xobjects_;
    std::vector<std::pair<std::string, uint32_t>> shadings_;
    std::vector<std::pair<std::string, uint32_t>> patterns_;
    std::map<std::string, std::string> pattern_names_;  // pattern text -> resource name
    // Inside a form (a group with opacity or a blend mode), the transform in
    // force where it is drawn: page-anchored patterns are placed against it.
    std::optional<Transform> form_base_;
    PagePath path_;
    cull::ClipBounds bounds_;  // what the enclosing clips let through
    Path culled_;
    text::GlyphPathCache glyph_cache_;

    // --- state ---------------------------------------------------------

    void push() {
        *out_ += "q\n";
        saved_.push_back(cur_);
    }
    void pop() {
        *out_ += "Q\n";
        cur_ = saved_.back();
        saved_.pop_back();
    }

    // Constant alphas for filling and stroking, through a named graphics
    // state dictionary made once per distinct pair.
    void set_alpha(double ca, double CA) {
        if (ca == cur_.ca && CA == cur_.CA) return;
        *out_ += '/';
        *out_ += alpha_name(ca, CA);
        *out_ += " gs\n";
        cur_.ca = ca;
        cur_.CA = CA;
    }

    // The blend mode of what is painted next, through a graphics state
    // dictionary of its own (names as PDF spells them).
    void set_blend(BlendMode m) {
        static constexpr const char* names[16] = {
            "Normal",     "Multiply",  "Screen",     "Overlay",   "Darken", "Lighten",    "ColorDodge", "ColorBurn",
            "HardLight",  "SoftLight", "Difference", "Exclusion", "Hue",    "Saturation", "Color",      "Luminosity"};
        std::string entries = "/BM /";
        entries += names[static_cast<size_t>(m)];
        auto it = alphas_.find(entries);
        if (it == alphas_.end()) it = alphas_.emplace(entries, numbered("A", alphas_.size())).first;
        *out_ += '/';
        *out_ += it->second;
        *out_ += " gs\n";
    }

    // The alphas of the fill and the stroke about to be painted; a paint that
    // is absent keeps whatever is in force.
    static constexpr int kKeep = -1;
    void set_paint_alpha(int fill, int stroke) {
        set_alpha(fill >= 0 ? quantize(fill / 255.0) : cur_.ca, stroke >= 0 ? quantize(stroke / 255.0) : cur_.CA);
    }

    void set_fill(Color c) {
        if (!cur_.fill_pattern && same_rgb(cur_.fill, c)) return;
        put_rgb(*out_, c);
        *out_ += " rg\n";
        cur_.fill = c;
        cur_.fill_pattern = false;
    }

    void set_stroke(const Stroke& s) {
        if (!same_rgb(cur_.stroke, s.color)) {
            put_rgb(*out_, s.color);
            *out_ += " RG\n";
            cur_.stroke = s.color;
        }
        const float w = float(s.width);
        if (w != cur_.width) {
            // Every digit: a fine line rounded to 0 would become a hairline.
            put_shortest(*out_, w);
            *out_ += " w\n";
            cur_.width = w;
        }
        if (s.cap != cur_.cap) {
            *out_ += s.cap == LineCap::Butt ? "0 J\n" : s.cap == LineCap::Round ? "1 J\n" : "2 J\n";
            cur_.cap = s.cap;
        }
        if (s.join != cur_.join) {
            *out_ += s.join == LineJoin::Miter ? "0 j\n" : s.join == LineJoin::Round ? "1 j\n" : "2 j\n";
            cur_.join = s.join;
        }
    }

    void set_dash(std::vector<float> dash, float offset = 0) {
        if (dash.empty()) offset = 0;
        if (dash == cur_.dash && offset == cur_.dash_offset) return;
        *out_ += '[';
        for (size_t i = 0; i < dash.size(); ++i) {
            if (i) *out_ += ' ';
            put_shortest(*out_, dash[i]);
        }
        *out_ += "] ";
        if (offset == 0)
            *out_ += '0';
        else
            put_shortest(*out_, offset);
        *out_ += " d\n";
        cur_.dash = std::move(dash);
        cur_.dash_offset = offset;
    }

    // --- geometry ------------------------------------------------------

    // The size of the last decimal of coordinates.
    double unit() const {
        return kPow10[std::clamp(decimals_, 0, 8)];
    }

    void put_pt(std::string& out, float x, float y) {
        if (whole_) {
            // The same rounding as with decimals, without the point.
            put_num(out, double(x) * unit(), 0);
            out += ' ';
            put_num(out, double(y) * unit(), 0);
        } else {
            put_num(out, x, decimals_);
            out += ' ';
            put_num(out, y, decimals_);
        }
        out += ' ';
    }

    // Polylines of at least this many consecutive line-tos go one point per
    // row (see ContentRows); shorter ones are not worth the alignment.
    static constexpr size_t kRowRun = 64;

    // Writes the line-tos to q[0..n) one per row of the stream's row width,
    // every number in a fixed-width field with the current decimals; false
    // (nothing written) when the numbers do not fit that width.
    bool write_rows(std::string& out, ContentRows& rows, const Pt* q, size_t n) {
        const double unit = this->unit();
        const int d = whole_ ? 0 : decimals_;
        fixed_.resize(2 * n);
        uint64_t max_x = 0, max_y = 0;
        bool neg_x = false, neg_y = false;
        // The values put_num writes: halves rounded away from zero (the
        // truncation and the remainder are exact below 2^53).
        const auto round_half_away = [](double v) {
            const double a = std::fabs(v);
            int64_t t = int64_t(a);
            t += int64_t(a - double(t) >= 0.5);
            return v < 0 ? -t : t;
        };
        for (size_t i = 0; i < n; ++i) {
            const double vx = double(q[i].x) * unit, vy = double(q[i].y) * unit;
            if (!(std::fabs(vx) < 1e15) || !(std::fabs(vy) < 1e15)) return false;
            const int64_t ix = round_half_away(vx), iy = round_half_away(vy);
            fixed_[2 * i] = ix;
            fixed_[2 * i + 1] = iy;
            neg_x |= ix < 0;
            neg_y |= iy < 0;
            max_x = std::max<uint64_t>(max_x, ix < 0 ? uint64_t(-ix) : uint64_t(ix));
            max_y = std::max<uint64_t>(max_y, iy < 0 ? uint64_t(-iy) : uint64_t(iy));
        }
        const auto digits = [d](uint64_t v) {
            int k = 1;
            while (v >= 10) {
                v /= 10;
                ++k;
            }
            return std::max(k, d + 1);  // at least one digit before the point
        };
        const int dx = digits(max_x), dy = digits(max_y);
        const size_t fx = size_t(neg_x) + dx + (d ? 1 : 0), fy = size_t(neg_y) + dy + (d ? 1 : 0);
        const size_t len = fx + 1 + fy + 3;  // "x y l\n"
        if (rows.width == 0) rows.width = len;
        if (len > rows.width) return false;
        const size_t w = rows.width;
        if (out.size() % w) out.append(w - out.size() % w, ' ');
        const size_t first = out.size() / w;
        out.resize(out.size() + n * w);
        char* row = out.data() + first * w;
        const auto field = [d](char* end, int64_t v, int ndigits, bool sign_column) {
            uint64_t u = v < 0 ? uint64_t(-v) : uint64_t(v);
            if (d == 0) {
                // Two digits at a time.
                int k = ndigits;
                for (; k >= 2; k -= 2) {
                    const char* pair = kDigitPairs + 2 * (u % 100);
                    u /= 100;
                    *--end = pair[1];
                    *--end = pair[0];
                }
                if (k) *--end = char('0' + u % 10);
            } else {
                for (int k = 0; k < ndigits; ++k) {
                    if (k == d) *--end = '.';
                    *--end = char('0' + u % 10);
                    u /= 10;
                }
            }
            if (sign_column) *--end = v < 0 ? '-' : ' ';
        };
        if (w > len)
            for (size_t i = 0; i < n; ++i) std::memset(row + i * w, ' ', w - len);
        for (size_t i = 0; i < n; ++i, row += w) {
            char* end = row + w;
            std::memcpy(end - 3, " l\n", 3);
            field(end - 3, fixed_[2 * i + 1], dy, neg_y);
            end[-4 - fy] = ' ';
            field(end - 4 - fy, fixed_[2 * i], dx, neg_x);
        }
        rows.bytes += n * w;
        // The first row follows unrelated text: only the rest are differences.
        if (!rows.up.empty() && rows.up.back().second == first)
            rows.up.back().second = first + n;
        else
            rows.up.emplace_back(first + 1, first + n);
        return true;
    }

    void write_path(std::string& out, const PagePath& p, ContentRows* rows = nullptr) {
        size_t pi = 0;
        bool have_current = false;
        Pt start{0, 0}, last{0, 0};
        for (size_t vi = 0; vi < p.verbs.size(); ++vi) {
            const PathVerb v = p.verbs[vi];
            if (v == PathVerb::LineTo && have_current && rows) {
                size_t n = 1;
                while (vi + n < p.verbs.size() && p.verbs[vi + n] == PathVerb::LineTo) ++n;
                if (n >= kRowRun && write_rows(out, *rows, &p.points[pi], n)) {
                    pi += n;
                    vi += n - 1;
                    last = p.points[pi - 1];
                    continue;
                }
            }
            switch (v) {
            case PathVerb::MoveTo:
            case PathVerb::LineTo: {
                const Pt q = p.points[pi++];
                put_pt(out, q.x, q.y);
                const bool move = v == PathVerb::MoveTo || !have_current;
                out += move ? "m\n" : "l\n";
                if (move) start = q;
                last = q;
                have_current = true;
                break;
            }
            case PathVerb::QuadTo:
            case PathVerb::CurveTo: {
                const Pt* q = &p.points[pi];
                pi += v == PathVerb::QuadTo ? 2 : 3;
                if (!have_current) {
                    put_pt(out, q[0].x, q[0].y);
                    out += "m\n";
                    start = last = q[0];
                    have_current = true;
                }
                if (v == PathVerb::QuadTo) {
                    // The cubic through the same curve: controls two thirds of
                    // the way from each end to the quadratic's control point.
                    put_pt(out, float(last.x + 2.0 / 3.0 * (q[0].x - last.x)),
                           float(last.y + 2.0 / 3.0 * (q[0].y - last.y)));
                    put_pt(out, float(q[1].x + 2.0 / 3.0 * (q[0].x - q[1].x)),
                           float(q[1].y + 2.0 / 3.0 * (q[0].y - q[1].y)));
                    put_pt(out, q[1].x, q[1].y);
                    last = q[1];
                } else {
                    put_pt(out, q[0].x, q[0].y);
                    put_pt(out, q[1].x, q[1].y);
                    put_pt(out, q[2].x, q[2].y);
                    last = q[2];
                }
                out += "c\n";
                break;
            }
            case PathVerb::Close:
                if (have_current) out += "h\n";
                last = start;
                break;
            }
        }
    }

    static const char* paint_op(bool fill, bool stroke, bool even_odd) {
        if (fill && stroke) return even_odd ? "B*\n" : "B\n";
        if (fill) return even_odd ? "f*\n" : "f\n";
        return "S\n";
    }

    // Decimals for coordinates in the current space: one more for every
    // tenfold magnification, so positions keep their precision on the page.
    void update_decimals() {
        const double scale = std::max({std::fabs(ctm_.a), std::fabs(ctm_.b), std::fabs(ctm_.c), std::fabs(ctm_.d)});
        int d = kPageDecimals;
        for (double s = scale; s > 1.0 && d < 8; s /= 10) ++d;
        decimals_ = std::isfinite(scale) ? d : 8;
    }

    std::string add_xobject(uint32_t obj) {
        std::string name = numbered("X", xobjects_.size());
        xobjects_.emplace_back(name, obj);
        return name;
    }

    // --- nodes ---------------------------------------------------------

    void draw(const PathNode& n) {
        if (!path_.convert(n.path)) return;
        const bool filled = n.fill.has_value();
        const bool stroke = strokes(n.stroke);
        if (!filled && !stroke && !n.hatch) return;
        // Geometry far outside the enclosing clips is not written point by
        // point. The dash limit below then counts only what is written, as
        // the raster output counts only what reaches its tile.
        cull::CullPaint paint;
        paint.fill = filled || n.hatch;
        if (stroke) {
            paint.reach = cull::stroke_reach(*n.stroke, 10.0);  // the page's miter limit
            paint.dash_period = dash_period(*n.stroke);
        }
        if (cull::cull_outside(n.path, bounds_, paint, cull::CoordFormat{unit(), true}, culled_) &&
            !path_.convert(culled_))
            path_.convert(n.path);
        // A gradient is a shading painted through the path as a clip; a hatch
        // (over the fill colour when there is one) the fill's pattern.
        if (filled && n.gradient) paint_gradient(*n.gradient, n.even_odd);
        std::string pattern;
        if (n.hatch) pattern = hatch_pattern(*n.hatch, n.gradient ? std::nullopt : n.fill);
        bool fill = filled && !n.gradient;
        if (!pattern.empty()) {
            *out_ += "/Pattern cs /";
            *out_ += pattern;
            *out_ += " scn\n";
            cur_.fill_pattern = true;
            fill = true;
        } else if (fill) {
            set_fill(*n.fill);
        }
        if (!fill && !stroke) return;
        // Measuring a dash against the path walks all of it: once per node.
        const std::vector<float> dash = stroke ? usable_dash(*n.stroke, path_) : std::vector<float>{};
        if (stroke) {
            set_stroke(*n.stroke);
            set_dash(dash, float(n.stroke->dash_offset));
        }
        set_paint_alpha(fill ? (pattern.empty() ? n.fill->a : 255) : kKeep, stroke ? n.stroke->color.a : kKeep);
        if (long_polyline(path_) && whole_fits(path_) && (!stroke || scales_finitely(*n.stroke))) {
            // Whole numbers of the last decimal under a scale by its unit;
            // the line width and dashes, read in the scaled space, grow to match.
            push();
            const double u = unit();
            put_num(*out_, 1 / u, 8);
            *out_ += " 0 0 ";
            put_num(*out_, 1 / u, 8);
            *out_ += " 0 0 cm\n";
            if (stroke) {
                put_shortest(*out_, float(n.stroke->width * u));
                *out_ += " w\n";
                if (!dash.empty()) {
                    std::vector<float> scaled = dash;
                    for (float& d : scaled) d = float(d * u);
                    cur_.dash.clear();
                    set_dash(std::move(scaled), float(n.stroke->dash_offset * u));
                }
            }
            whole_ = true;
            write_path(*out_, path_, rows_);
            whole_ = false;
            *out_ += paint_op(fill, stroke, n.even_odd);
            pop();
            return;
        }
        write_path(*out_, path_, rows_);
        *out_ += paint_op(fill, stroke, n.even_odd);
    }

    // The soft mask carrying the opacities of a shading: a luminosity group
    // painting `alpha_shading` over the box (in the space in force).
    std::string soft_mask_state(uint32_t alpha_shading, const std::array<double, 4>& box) {
        const uint32_t form = doc_.reserve();
        std::string dict = " /Type /XObject /Subtype /Form /BBox [";
        for (int i = 0; i < 4; ++i) {
            if (i) dict += ' ';
            put_num(dict, i < 2 ? std::floor(box[size_t(i)]) - 1 : std::ceil(box[size_t(i)]) + 1);
        }
        dict += "] /Group <</Type /Group /S /Transparency /CS /DeviceGray>> /Resources <</Shading <</S0 ";
        dict += std::to_string(alpha_shading);
        dict += " 0 R>>>>";
        doc_.set_stream(form, dict, std::string_view("/S0 sh\n"));
        std::string entries = "/SMask <</Type /Mask /S /Luminosity /G ";
        entries += std::to_string(form);
        entries += " 0 R>>";
        auto it = alphas_.find(entries);
        if (it == alphas_.end()) it = alphas_.emplace(entries, numbered("A", alphas_.size())).first;
        return it->second;
    }

    std::string add_shading(uint32_t obj) {
        std::string name = numbered("Sh", shadings_.size());
        shadings_.emplace_back(name, obj);
        return name;
    }

    // Paints the gradient inside the path just converted, as a clip.
    void paint_gradient(const Gradient& g, bool even_odd) {
        const std::string name = add_shading(write_gradient_shading(doc_, g, false));
        push();
        write_path(*out_, path_);
        *out_ += even_odd ? "W* n\n" : "W n\n";
        if (has_alpha(g)) {
            const auto b = path_.bounds();
            *out_ += '/';
            *out_ += soft_mask_state(write_gradient_shading(doc_, g, true), {b[0], b[1], b[2], b[3]});
            *out_ += " gs\n";
        }
        set_alpha(1, cur_.CA);  // a shading takes the fill's constant alpha
        *out_ += '/';
        *out_ += name;
        *out_ += " sh\n";
        pop();
    }

    // The tiling pattern of a hatch on the page's grid, made once per hatch,
    // background and placement.
    std::string hatch_pattern(const Hatch& h, const std::optional<Color>& background) {
        // Pattern space is the page's (points, y down); the matrix maps it to
        // the space the pattern is used in: the page's default space, or
        // inside a form the space in force where the form is drawn.
        Transform m{1, 0, 0, -1, 0, page_h_};
        if (form_base_) {
            const std::optional<Transform> inv = vector::inverse(*form_base_);
            if (!inv) return {};
            m = *inv;
        }
        const std::string body =
            hatch_tile(h, background, [this](double ca, double CA) { return alpha_name(ca, CA); });
        std::string dict = " /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 ";
        const std::string side = numfmt::shortest(kHatchCell);
        dict += side + " " + side + "] /XStep " + side + " /YStep " + side + " /Matrix [";
        const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
        for (int i = 0; i < 6; ++i) {
            if (i) dict += ' ';
            put_shortest(dict, float(v[i]));
        }
        dict += "] /Resources ";
        dict += std::to_string(resources_);
        dict += " 0 R";
        const std::string key = dict + body;
        const auto it = pattern_names_.find(key);
        if (it != pattern_names_.end()) return it->second;
        const uint32_t obj = doc_.reserve();
        doc_.set_stream(obj, dict, body);
        std::string name = numbered("P", patterns_.size());
        patterns_.emplace_back(name, obj);
        pattern_names_.emplace(key, name);
        return name;
    }

    // The name of the graphics state of these constant alphas.
    std::string alpha_name(double ca, double CA) {
        std::string entries = "/ca ";
        put_num(entries, ca);
        entries += " /CA ";
        put_num(entries, CA);
        auto it = alphas_.find(entries);
        if (it == alphas_.end()) it = alphas_.emplace(entries, numbered("A", alphas_.size())).first;
        return it->second;
    }

    void draw(const GouraudNode& g) {
        if (g.points.size() < 3) return;
        const auto colors = write_mesh_shading(doc_, g, false);
        if (!colors) return;
        const std::string name = add_shading(*colors);
        push();
        if (has_alpha(g)) {
            double b[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
            for (const Point& q : g.points) {
                b[0] = std::min(b[0], q.x), b[1] = std::min(b[1], q.y);
                b[2] = std::max(b[2], q.x), b[3] = std::max(b[3], q.y);
            }
            *out_ += '/';
            *out_ += soft_mask_state(*write_mesh_shading(doc_, g, true), {b[0], b[1], b[2], b[3]});
            *out_ += " gs\n";
        }
        set_alpha(1, cur_.CA);
        *out_ += '/';
        *out_ += name;
        *out_ += " sh\n";
        pop();
    }

    // Whether every coordinate, as a whole number of the last decimal, is
    // within the 32-bit integers every reader takes.
    bool whole_fits(const PagePath& p) const {
        const auto b = p.bounds();
        const double limit = 2147483647.0 / unit();
        return -b[0] < limit && -b[1] < limit && b[2] < limit && b[3] < limit;
    }

    // Whether the stroke's width and dashes stay finite 32-bit numbers when
    // scaled up by the last decimal's unit.
    bool scales_finitely(const Stroke& st) const {
        bool ok = std::isfinite(float(st.width * unit()));
        if (st.dash)
            for (float d : *st.dash) ok &= std::isfinite(float(d * unit()));
        return ok && std::isfinite(float(st.dash_offset * unit()));
    }

    // A path with a run of line-tos long enough to be written as rows.
    bool long_polyline(const PagePath& p) const {
        size_t run = 0;
        for (PathVerb v : p.verbs) {
            run = v == PathVerb::LineTo ? run + 1 : 0;
            if (run >= kRowRun) return true;
        }
        return false;
    }

    void draw(const TextNode& t) {
        const float x0 = float(t.x), y0 = float(t.y);
        const int td = decimals_ + 1;
        if (!std::isfinite(x0) || !std::isfinite(y0)) return;
        bool colour_set = false;
        for (const GlyphRun& run : t.runs) {
            if (run.glyphs.empty()) continue;
            // The size as written, which is what the viewer advances by.
            const double s = quantize(run.size, 4);
            if (!std::isfinite(run.size) || !(s > 0)) continue;
            bool finite = true;
            for (const PositionedGlyph& g : run.glyphs) finite &= std::isfinite(g.x) && std::isfinite(g.y);
            if (!finite) continue;
            EmbeddedFont& font = fonts_.get(run.font);
            if (!colour_set) {
                set_fill(t.color);
                set_paint_alpha(t.color.a, kKeep);
                colour_set = true;
            }
            if (font.outlines_only) {
                fill_glyph_shapes(run, x0, y0);
                continue;
            }
            // The text each glyph stands for: from its cluster up to the next
            // higher cluster of the run (the end of the text for the last),
            // given to the first glyph of a cluster. Right-to-left runs list
            // their glyphs, and so their clusters, in falling order.
            const size_t len = run.text.size();
            std::vector<uint32_t> starts;
            starts.reserve(run.glyphs.size());
            for (const PositionedGlyph& g : run.glyphs) starts.push_back(g.cluster);
            std::sort(starts.begin(), starts.end());
            bool agrees = true;
            std::vector<const EmbeddedFont::Glyph*> info(run.glyphs.size());
            for (size_t i = 0; i < run.glyphs.size(); ++i) {
                const uint32_t c = run.glyphs[i].cluster;
                const size_t a = std::min<size_t>(c, len);
                const auto next = std::upper_bound(starts.begin(), starts.end(), c);
                size_t b = next == starts.end() ? len : std::min<size_t>(*next, len);
                if (i > 0 && run.glyphs[i - 1].cluster == c) b = a;
                bool same = true;
                info[i] = &font.use(run.glyphs[i].glyph_id,
                                    utf8_to_utf16(std::string_view(run.text).substr(a, b - a)), same);
                agrees &= same;
            }
            std::string& o = *out_;
            // Joined, reordered or stacked glyphs of a left-to-right run do
            // not read as the text glyph by glyph (a vowel sign drawn before
            // its consonant, a conjunct for three characters): the run
            // carries its text, in logical order, for extraction.
            const bool actual = !agrees || (!run.rtl && !text::one_glyph_per_character(run));
            if (actual) {
                // The same glyph may also stand for other text elsewhere: the
                // run carries its own text for extraction.
                o += "/Span <</ActualText <FEFF";
                put_utf16_hex(o, utf8_to_utf16(run.text));
                o += ">>> BDC\n";
            }
            o += "BT\n/";
            o += font.resource;
            o += ' ';
            put_num(o, s, 4);  // exact: already rounded to four decimals
            o += " Tf\n1 0 0 -1 ";
            put_num(o, x0, td);
            o += ' ';
            put_num(o, y0, td);
            o += " Tm\n[";
            // Text space: x along the baseline, y up, one unit a point. The
            // pen after a glyph moves by its /W width; numbers in the array
            // move it to where the layout put the next glyph.
            double lx = 0, ly = 0, cx = 0;
            bool in_hex = false;
            for (size_t i = 0; i < run.glyphs.size(); ++i) {
                const PositionedGlyph& g = run.glyphs[i];
                const double tx = g.x, ty = -double(g.y);
                if (quantize(ty - ly, td) != 0) {
                    if (in_hex) o += '>';
                    in_hex = false;
                    o += "] TJ\n";
                    const double dx = quantize(tx - lx, td), dy = quantize(ty - ly, td);
                    put_num(o, dx, td);
                    o += ' ';
                    put_num(o, dy, td);
                    o += " Td\n[";
                    lx += dx;
                    ly += dy;
                    cx = lx;
                } else if (std::fabs(tx - cx) > 1e-4) {
                    const double adj = quantize(-(tx - cx) * 1000.0 / s);
                    if (adj != 0) {
                        if (in_hex) o += '>';
                        in_hex = false;
                        put_num(o, adj);
                        cx -= adj * s / 1000.0;
                    }
                }
                if (!in_hex) o += '<';
                in_hex = true;
                put_hex16(o, g.glyph_id);
                cx += info[i]->width * s / 1000.0;
            }
            if (in_hex) o += '>';
            o += "] TJ\nET\n";
            if (actual) o += "EMC\n";
        }
    }

    // The run's glyphs as one filled shape, for a face that cannot be embedded.
    void fill_glyph_shapes(const GlyphRun& run, float x0, float y0) {
        Path shape;
        text::append_run_outline(run, double(x0), double(y0), glyph_cache_, shape);
        if (!path_.convert(shape)) return;
        write_path(*out_, path_);
        *out_ += "f\n";
    }

    void draw(const MarkersNode& m) {
        if (m.positions.empty() || !path_.convert(m.stamp)) return;
        const bool fill = m.fill.has_value() || m.colors.has_value();
        const bool stroke = strokes(m.stroke);
        if (!fill && !stroke) return;
        // The stamp is stored once, as a form holding only its outline and
        // paint operator; colours and line settings come from the state it is
        // drawn in.
        auto b = path_.bounds();
        double pad = 1;
        if (stroke) {
            const double half = m.stroke->width / 2;
            pad += half * (m.stroke->join == LineJoin::Miter ? 10 : 1) * (m.stroke->cap == LineCap::Square ? 1.5 : 1);
        }
        std::string form;
        write_path(form, path_);
        form += paint_op(fill, stroke, m.even_odd);
        const uint32_t obj = doc_.reserve();
        std::string dict = " /Type /XObject /Subtype /Form /BBox [";
        for (int i = 0; i < 4; ++i) {
            if (i) dict += ' ';
            put_num(dict, i < 2 ? std::floor(b[i] - pad) : std::ceil(b[i] + pad));
        }
        dict += ']';
        doc_.set_stream(obj, dict, form);
        const std::string name = add_xobject(obj);

        push();
        if (stroke) {
            set_stroke(*m.stroke);
            set_dash({});
        }
        const int sa = stroke ? m.stroke->color.a : kKeep;
        auto place = [&](const Point& p) -> bool {
            const float x = float(p.x), y = float(p.y);
            if (!std::isfinite(x) || !std::isfinite(y)) return false;
            push();
            *out_ += "1 0 0 1 ";
            put_num(*out_, x, decimals_);
            *out_ += ' ';
            put_num(*out_, y, decimals_);
            *out_ += " cm\n";
            return true;
        };
        auto draw_form = [&] {
            *out_ += '/';
            *out_ += name;
            *out_ += " Do\n";
            pop();
        };
        if (!m.colors) {
            if (m.fill) set_fill(*m.fill);
            set_paint_alpha(m.fill ? m.fill->a : kKeep, sa);
            for (const Point& p : m.positions)
                if (place(p)) draw_form();
        } else {
            set_paint_alpha(kKeep, sa);
            const size_t n = std::min(m.positions.size(), m.colors->size());
            for (size_t i = 0; i < n; ++i) {
                if (!place(m.positions[i])) continue;
                set_fill((*m.colors)[i]);
                set_paint_alpha((*m.colors)[i].a, sa);
                draw_form();
            }
        }
        pop();
    }

    // What drawing a group changes and puts back after its children: the
    // state pushed for its transform and clip, and for a group with opacity,
    // the content it is written to instead of the page.
    struct GroupFrame {
        int pushes = 0;
        Transform saved_ctm;
        int saved_decimals = 0;
        bool form = false;
        float opacity = 1;
        BlendMode blend = BlendMode::Normal;
        std::optional<Transform> parent_form_base;
        double box[4] = {};  // the form's box, in the group's space
        std::string body;
        ContentRows body_rows;
        std::string* parent = nullptr;
        ContentRows* parent_rows = nullptr;
        GState parent_state;
        std::vector<GState> parent_saved;
    };

    void draw(const Group&) {}  // groups are opened and closed by `nodes`

    // Sets up the state of a group's children; false when nothing of them
    // shows (the state is then as it was).
    bool open(const Group& g, GroupFrame& f) {
        if (g.children.empty()) return false;
        const Transform& t = g.transform;
        for (double v : {t.a, t.b, t.c, t.d, t.e, t.f})
            if (!std::isfinite(v) || !std::isfinite(float(v))) return false;  // no finite place to draw at
        if (float(t.a) * double(float(t.d)) - float(t.b) * double(float(t.c)) == 0) return false;  // squashed flat
        f.saved_ctm = ctm_;
        f.saved_decimals = decimals_;
        if (!t.is_identity()) {
            push();
            ++f.pushes;
            const double m[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
            put_matrix(*out_, m);
        }
        ctm_ = ctm_.then_local(t);
        update_decimals();
        std::optional<cull::Box> clip_box;
        if (g.clip && path_.convert(g.clip->path)) {
            push();
            ++f.pushes;
            write_path(*out_, path_, rows_);
            *out_ += g.clip->even_odd ? "W* n\n" : "W n\n";
            const auto b = path_.bounds();
            clip_box = cull::Box{b[0], b[1], b[2], b[3]};
        }
        bounds_.enter(t, clip_box);
        // Nothing of a group of opacity 0 or less shows, as in the raster
        // output and in SVG viewers.
        if (composited_apart(g) && !(group_alpha(g) > 0.0f && begin_form(f, group_alpha(g), g.blend))) {
            restore(f);
            return false;
        }
        return true;
    }

    void close(GroupFrame& f) {
        if (f.form) end_form(f);
        restore(f);
    }

    void restore(const GroupFrame& f) {
        bounds_.leave();
        for (int i = 0; i < f.pushes; ++i) pop();
        ctm_ = f.saved_ctm;
        decimals_ = f.saved_decimals;
    }

    // Writes the children of a group with opacity into a transparency group
    // drawn with a constant alpha by end_form; false when the group's space
    // is squashed flat and shows nothing.
    bool begin_form(GroupFrame& f, float opacity, BlendMode blend) {
        // The form's box: the page, in the group's space.
        const Transform& m = ctm_;
        const double det = m.a * m.d - m.b * m.c;
        if (!std::isfinite(det) || det == 0) return false;
        const Transform inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                            (m.b * m.e - m.a * m.f) / det};
        double* b = f.box;
        b[0] = b[1] = INFINITY;
        b[2] = b[3] = -INFINITY;
        for (auto [x, y] : {std::pair{0.0, 0.0}, {page_w_, 0.0}, {0.0, page_h_}, {page_w_, page_h_}}) {
            const double ux = inv.a * x + inv.c * y + inv.e, uy = inv.b * x + inv.d * y + inv.f;
            b[0] = std::min(b[0], ux);
            b[1] = std::min(b[1], uy);
            b[2] = std::max(b[2], ux);
            b[3] = std::max(b[3], uy);
        }
        f.form = true;
        f.opacity = opacity;
        f.blend = blend;
        f.parent_form_base = form_base_;
        form_base_ = ctm_;
        f.parent = out_;
        f.parent_rows = rows_;
        f.parent_state = cur_;
        f.parent_saved.swap(saved_);
        out_ = &f.body;
        rows_ = &f.body_rows;
        cur_.ca = cur_.CA = 1;  // a group's content starts at full opacity
        return true;
    }

    void end_form(GroupFrame& f) {
        form_base_ = f.parent_form_base;
        out_ = f.parent;
        rows_ = f.parent_rows;
        cur_ = f.parent_state;
        saved_.swap(f.parent_saved);

        const uint32_t obj = doc_.reserve();
        std::string dict = " /Type /XObject /Subtype /Form /BBox [";
        for (int i = 0; i < 4; ++i) {
            if (i) dict += ' ';
            put_num(dict, i < 2 ? std::floor(f.box[i]) - 1 : std::ceil(f.box[i]) + 1);
        }
        // A blended group is isolated: drawn on its own, then blended whole.
        dict += f.blend != BlendMode::Normal ? "] /Group <</Type /Group /S /Transparency /I true>> /Resources "
                                             : "] /Group <</Type /Group /S /Transparency>> /Resources ";
        dict += std::to_string(resources_);
        dict += " 0 R";
        doc_.set_content(obj, dict, f.body, f.body_rows);
        std::string().swap(f.body);
        const std::string name = add_xobject(obj);
        push();
        set_alpha(quantize(f.opacity), quantize(f.opacity));
        if (f.blend != BlendMode::Normal) set_blend(f.blend);  // undone by the pop below
        *out_ += '/';
        *out_ += name;
        *out_ += " Do\n";
        pop();
    }

    void draw(const ImageNode& im) {
        if (im.image.width == 0 || im.image.height == 0) return;
        const double x = std::fmin(im.x0, im.x1), y = std::fmin(im.y0, im.y1);
        const float w = float(std::fmax(im.x0, im.x1) - x), h = float(std::fmax(im.y0, im.y1) - y);
        if (!std::isfinite(w) || !(w > 0) || !std::isfinite(h) || !(h > 0)) return;
        if (!std::isfinite(float(x)) || !std::isfinite(float(y))) return;
        ImageData resampled;
        const ImageData* data = &vector::output_image(im, ctm_, dpi_, resampled);
        const auto rgba = image_rgba(*data);
        const size_t count = size_t{data->width} * data->height;
        if (!rgba || count == 0 || rgba->size() != count * 4)
            throw InternalError("image data: " + std::to_string(rgba ? rgba->size() : 0) + " bytes for a " +
                                std::to_string(data->width) + " x " + std::to_string(data->height) + " px image");
        std::vector<uint8_t> rgb(count * 3), alpha(count);
        bool opaque = true;
        const uint8_t* src = rgba->data();
        for (size_t i = 0; i < count; ++i) {
            rgb[3 * i] = src[4 * i];
            rgb[3 * i + 1] = src[4 * i + 1];
            rgb[3 * i + 2] = src[4 * i + 2];
            alpha[i] = src[4 * i + 3];
            opaque &= alpha[i] == 255;
        }
        const std::string size = " /Width " + std::to_string(data->width) + " /Height " +
                                  std::to_string(data->height) + " /BitsPerComponent 8";
        std::string dict = " /Type /XObject /Subtype /Image" + size + " /ColorSpace /DeviceRGB";
        if (!opaque) {
            const uint32_t mask = doc_.reserve();
            doc_.set_stream(mask, " /Type /XObject /Subtype /Image" + size + " /ColorSpace /DeviceGray", alpha.data(),
                            alpha.size());
            dict += " /SMask " + std::to_string(mask) + " 0 R";
        }
        const uint32_t obj = doc_.reserve();
        doc_.set_stream(obj, dict, rgb.data(), rgb.size());
        const std::string name = add_xobject(obj);
        push();
        // The unit square of image space onto the rectangle, first row at the top.
        const double m[6] = {w, 0, 0, -double(h), float(x), double(float(y)) + h};
        put_matrix(*out_, m);
        *out_ += '/';
        *out_ += name;
        *out_ += " Do\n";
        pop();
    }
};

std::string xmp_packet(const std::optional<std::string>& title) {
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
    if (title) {
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
        append_xml_escaped(x, *title, XmlForbidden::Drop);
        x += "</rdf:li></rdf:Alt></dc:title>\n";
    }
    x += "<dc:language><rdf:Bag><rdf:li>en</rdf:li></rdf:Bag></dc:language>\n"
         "<xmp:CreatorTool>quorbane</xmp:CreatorTool>\n"
         "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return x;
}

std::string ref(uint32_t obj) { return std::to_string(obj) + " 0 R"; }

}  // namespace

std::vector<uint8_t> scene_to_pdf(const SceneRecord& scene, bool tagged, const std::optional<std::string>& title,
                                  const std::optional<std::string>& alt, double dpi) {
    const float pw = float(scene.width), ph = float(scene.height);
    if (!std::isfinite(pw) || !(pw > 0) || !std::isfinite(ph) || !(ph > 0))
        throw ValueError("figure size must be positive, got " + numfmt::shortest(scene.width) + " x " +
                         numfmt::shortest(scene.height) + " pt");
    try {
        Document doc;
        const uint32_t catalog = doc.reserve(), pages = doc.reserve(), page = doc.reserve();
        const uint32_t resources = doc.reserve(), contents = doc.reserve();
        FontSet fonts(doc);
        Renderer r(doc, fonts, resources, dpi, pw, ph);

        std::string head;
        head += "1 0 0 -1 0 ";
        put_shortest(head, ph);
        head += " cm\n10 M\n";
        if (tagged) head += "/Figure <</MCID 0>> BDC\n";
        r.content = std::move(head);
        r.nodes(scene.nodes);
        if (tagged) r.content += "EMC\n";
        doc.set_content(contents, "", r.content, r.content_rows);
        std::string().swap(r.content);
        fonts.write();

        std::string res = "<</ProcSet [/PDF /Text /ImageB /ImageC]";
        const std::string font_entries = fonts.resources();
        if (!font_entries.empty()) res += " /Font <<" + font_entries + ">>";
        res += r.resources();
        res += ">>";
        doc.set(resources, std::move(res));

        std::string p = "<</Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 ";
        put_shortest(p, pw);
        p += ' ';
        put_shortest(p, ph);
        p += "] /Resources " + ref(resources) + " /Contents " + ref(contents);
        if (tagged) p += " /StructParents 0 /Tabs /S";
        p += ">>";
        doc.set(page, std::move(p));
        doc.set(pages, "<</Type /Pages /Kids [" + ref(page) + "] /Count 1>>");

        std::string cat = "<</Type /Catalog /Pages " + ref(pages);
        std::optional<uint32_t> info;
        if (tagged) {
            const uint32_t root = doc.reserve(), figure = doc.reserve(), meta = doc.reserve();
            std::string fig = "<</Type /StructElem /S /Figure /P " + ref(root) + " /Alt ";
            put_text_string(fig, alt ? *alt : std::string("figure"));
            fig += " /Pg " + ref(page) + " /K 0>>";
            doc.set(figure, std::move(fig));
            doc.set(root, "<</Type /StructTreeRoot /K [" + ref(figure) + "] /ParentTree <</Nums [0 [" + ref(figure) +
                              "]]>> /ParentTreeNextKey 1>>");
            doc.set_stream(meta, " /Type /Metadata /Subtype /XML", xmp_packet(title), false);
            info = doc.reserve();
            std::string in = "<<";
            if (title) {
                in += "/Title ";
                put_text_string(in, *title);
                in += ' ';
            }
            in += "/Creator (quorbane)>>";
            doc.set(*info, std::move(in));
            cat += " /MarkInfo <</Marked true>> /StructTreeRoot " + ref(root) + " /Lang (en) /Metadata " + ref(meta);
            if (title) cat += " /ViewerPreferences <</DisplayDocTitle true>>";
        }
        cat += ">>";
        doc.set(catalog, std::move(cat));
        return doc.finish(catalog, info);
    } catch (const SerializeError& e) {
        throw ValueError(std::string("PDF serialization failed: ") + e.what());
    }
}

}  // namespace qb::pdf
