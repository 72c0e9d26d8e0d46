// The retained drawing tree: the records every builder fills and every back
// end reads. Geometry is 64-bit points (1/72 in), y down, in the local space
// of the enclosing group; glyph lengths are 32-bit; colours are bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qb {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Point {
    double x = 0, y = 0;
};

enum class PathVerb : uint8_t { MoveTo, LineTo, QuadTo, CurveTo, Close };

// Verbs and points in two flat arrays: a move-to or line-to owns one point, a
// quad-to two, a curve-to three, a close-path none.
struct Path {
    std::vector<PathVerb> verbs;
    std::vector<Point> points;

    bool empty() const { return verbs.empty(); }
    void move_to(double x, double y) { verbs.push_back(PathVerb::MoveTo); points.push_back({x, y}); }
    void line_to(double x, double y) { verbs.push_back(PathVerb::LineTo); points.push_back({x, y}); }
    void quad_to(double x1, double y1, double x, double y) {
        verbs.push_back(PathVerb::QuadTo);
        points.push_back({x1, y1});
        points.push_back({x, y});
    }
    void curve_to(double x1, double y1, double x2, double y2, double x, double y) {
        verbs.push_back(PathVerb::CurveTo);
        points.push_back({x1, y1});
        points.push_back({x2, y2});
        points.push_back({x, y});
    }
    void close() { verbs.push_back(PathVerb::Close); }
};

// Number of points each verb consumes.
constexpr int verb_points(PathVerb v) {
    switch (v) {
    case PathVerb::MoveTo:
    case PathVerb::LineTo: return 1;
    case PathVerb::QuadTo: return 2;
    case PathVerb::CurveTo: return 3;
    case PathVerb::Close: return 0;
    }
    return 0;
}

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

struct Stroke {
    double width = 1.0;
    std::optional<std::vector<float>> dash;  // never fewer than two entries
    Color color;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Round;
    // How far into its pattern the dash starts, in points: always within
    // [0, dash_period), 0 for a solid stroke (builders wrap what they are given).
    double dash_offset = 0;
};

// The length after which a stroke's dash pattern repeats: the sum of its
// lengths, or twice that for an odd count of lengths, which every output reads
// as the lengths given twice over (3, 1, 1 as 3, 1, 1, 3, 1, 1). 0 when the
// stroke is solid: no pattern, a negative or non-finite length, or lengths
// summing to zero.
inline double dash_period(const Stroke& s) {
    if (!s.dash || s.dash->empty()) return 0;
    double sum = 0;
    for (float d : *s.dash) {
        if (!(d >= 0)) return 0;
        sum += d;
    }
    if (!std::isfinite(sum) || !(sum > 0)) return 0;
    return s.dash->size() % 2 ? 2 * sum : sum;
}

// `offset` wrapped into [0, period): negative and large offsets wrap, and a
// non-finite offset (or a solid stroke, period 0) starts the pattern at 0.
inline double wrap_dash_offset(double offset, double period) {
    if (!(period > 0) || !std::isfinite(offset)) return 0;
    double w = std::fmod(offset, period);
    if (w < 0) w += period;
    return w < period ? w : 0;  // -tiny + period can round up to period
}

struct ClipPath {
    Path path;
    bool even_odd = false;
};

// One face by reference: the identity of `data` (the shared buffer's address)
// is how caches and writers recognise the same font.
struct FontData {
    std::shared_ptr<const std::vector<uint8_t>> data;
    uint32_t index = 0;
};

// The storage of image pixels and field values: a fixed number of elements,
// either adopted from a vector (an image handed in as bytes) or allocated and
// left uninitialised for a builder that writes every element right away.
// Zero-filling tens of megabytes first, one thread faulting in every page,
// cost as much as colouring them.
template <class T>
class ImageBuffer {
public:
    ImageBuffer() = default;
    explicit ImageBuffer(size_t n) : own_(std::make_unique_for_overwrite<T[]>(n)), data_(own_.get()), size_(n) {}
    explicit ImageBuffer(std::vector<T>&& v) : vec_(std::move(v)), data_(vec_.data()), size_(vec_.size()) {}
    ImageBuffer(ImageBuffer&& o) noexcept
        : vec_(std::move(o.vec_)), own_(std::move(o.own_)), data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)) {}
    ImageBuffer& operator=(ImageBuffer&& o) noexcept {
        vec_ = std::move(o.vec_);
        own_ = std::move(o.own_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        return *this;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    std::vector<T> vec_;
    std::unique_ptr<T[]> own_;
    T* data_ = nullptr;
    size_t size_ = 0;
};

struct ImageField {
    std::shared_ptr<const ImageBuffer<float>> values;     // normalised [0, 1] or NaN, one per pixel
    std::shared_ptr<const std::array<uint8_t, 1024>> lut;  // 256 RGBA entries
};

// `rgba` may be null for a colormapped image whose pixels follow from its
// field alone: read the pixels through image_rgba (scene/images.hpp), and
// recognise the image by image_identity.
struct ImageData {
    std::shared_ptr<const ImageBuffer<uint8_t>> rgba;  // straight-alpha RGBA8, row-major
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<ImageField> field;
};

struct PositionedGlyph {
    float x = 0;
    float y = 0;
    float advance = 0;
    uint32_t cluster = 0;
    uint16_t glyph_id = 0;
};

// One shaped run of a label: glyphs in display order, positioned from the
// label's origin; `cluster` values are byte offsets into `text`, which is the
// run's stretch of the label starting at byte `offset` of the whole label.
// Right-to-left runs list their glyphs, and so their clusters, in falling order.
struct GlyphRun {
    std::vector<PositionedGlyph> glyphs;
    std::string text;
    FontData font;
    float size = 0;
    bool rtl = false;
    uint32_t offset = 0;
};

// A colour at a place along a gradient (0 at its start, 1 at its end).
struct ColorStop {
    double offset = 0;
    Color color;
};

// A gradient in the path's own coordinates, padded beyond its ends: linear
// from (x0, y0) to (x1, y1), or radial from the circle (x0, y0, r0) to the
// circle (x1, y1, r1). Colours are interpolated straight (not premultiplied)
// between stops, as SVG and PDF viewers do. Builders keep at least two stops,
// offsets finite, within [0, 1] and never decreasing; coordinates finite,
// radii not negative, and the gradient not degenerate (those fill solid).
struct Gradient {
    bool radial = false;
    double x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
    std::vector<ColorStop> stops;
};

// A hatch: lines, circles, dots and stars repeated over the page on a grid
// anchored to the page's corner, so neighbouring shapes line up. `counts`
// holds how often each character of kHatchChars was written (its density).
inline constexpr char kHatchChars[] = "/\\|-+xoO.*";
struct Hatch {
    std::array<uint16_t, 10> counts{};
    Color color;
    double width = 1.0;  // of the lines and circles, in points
};

struct PathNode {
    Path path;
    // With a gradient, `fill` only marks the path as filled: the gradient is
    // the fill's paint.
    std::optional<Color> fill;
    std::optional<Stroke> stroke;
    bool even_odd = false;
    std::shared_ptr<const Gradient> gradient;
    // Drawn over the fill (or alone), under the stroke.
    std::shared_ptr<const Hatch> hatch;
};

struct TextNode {
    double x = 0, y = 0;
    Color color;
    std::vector<GlyphRun> runs;
};

struct ImageNode {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // normalised: x0 <= x1, y0 <= y1
    ImageData image;
};

struct MarkersNode {
    Path stamp;
    std::vector<Point> positions;
    std::optional<Color> fill;
    std::optional<std::vector<Color>> colors;
    std::optional<Stroke> stroke;
    bool even_odd = false;
};

// Triangles whose colour is interpolated linearly between their corners:
// points[3k], points[3k + 1], points[3k + 2] with the colours of the same
// indices make triangle k.
struct GouraudNode {
    std::vector<Point> points;
    std::vector<Color> colors;
};

struct Group;

// A closed set of six kinds; back ends dispatch with std::visit.
using Node = std::variant<PathNode, TextNode, ImageNode, MarkersNode, Group, GouraudNode>;

struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
    // this x other: `other` is applied first.
    Transform then_local(const Transform& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
};

// The largest factor by which the linear part of `m` stretches a length (its
// largest singular value).
inline double max_stretch(const Transform& m) {
    const double s1 = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
    const double det = m.a * m.d - m.b * m.c;
    const double disc = std::sqrt(std::max(0.0, s1 * s1 - 4 * det * det));
    return std::sqrt((s1 + disc) / 2);
}

// The smallest such factor (0 for a singular transform).
inline double min_stretch(const Transform& m) {
    const double big = max_stretch(m);
    const double det = std::fabs(m.a * m.d - m.b * m.c);
    return big > 0 ? det / big : 0;
}

// How a group's content meets what lies below it: the separable and
// non-separable modes of W3C Compositing and Blending Level 1, in its order.
enum class BlendMode : uint8_t {
    Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
    HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity
};

inline constexpr const char* kBlendNames[16] = {
    "normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge", "color-burn",
    "hard-light", "soft-light", "difference", "exclusion", "hue", "saturation", "color", "luminosity"};

struct Group {
    Transform transform;
    std::optional<ClipPath> clip;
    float opacity = 1.0f;
    std::vector<Node> children;
    BlendMode blend = BlendMode::Normal;
};

// Whether a group is drawn apart (isolated) and composited as a whole: some
// opacity to apply, or a blend mode other than normal. NaN opacity is none.
inline bool composited_apart(const Group& g) {
    return g.opacity < 1.0f || g.blend != BlendMode::Normal;
}

// The opacity a group is composited with: 1 for none (NaN included).
inline float group_alpha(const Group& g) {
    return g.opacity < 1.0f ? std::max(0.0f, g.opacity) : 1.0f;
}

// What the back ends receive: page size in points and the root nodes.
struct SceneRecord {
    double width = 0;
    double height = 0;
    std::vector<Node> nodes;
};

// A scene under construction: the record plus the groups begun and not yet
// ended (innermost last). Open groups never reach the back ends.
class SceneBuilder {
public:
    SceneBuilder(double width, double height) { record_.width = width; record_.height = height; }

    const SceneRecord& record() const { return record_; }

    // Appends to the innermost open group, or to the root when none is open.
    void push_node(Node node);

    // The back ends walk groups with their levels on the heap; the bound keeps
    // a scene's nesting (and its walks' memory) sane. Plots nest a handful.
    static constexpr size_t kMaxGroupDepth = 1024;

    // Fails with ValueError, changing nothing, when kMaxGroupDepth groups are
    // already open.
    void begin_group(Group group);
    void end_group();

private:
    SceneRecord record_;
    std::vector<Group> open_;
};

}  // namespace qb
