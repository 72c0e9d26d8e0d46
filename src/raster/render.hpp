// The raster renderer: a scene record to premultiplied RGBA pixels at a given
// scale (device pixels per point), on cairo. Heavy renders of large rasters
// are cut into horizontal bands of at most 32 rows drawn in parallel; every
// band draws the whole scene shifted up by its first row, so bands never
// interact and the result does not depend on the number of workers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "raster/render_cache.hpp"
#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// Pixel memory taken without zeroing: the bands write every byte. A released
// buffer of up to kSpareLimit bytes is kept as the process's one spare and
// handed to the next raster of a similar size, so that figures rendered one
// after another do not fault in fresh pages every time.
class PixelBuffer {
public:
    static constexpr size_t kSpareLimit = size_t{64} << 20;
    PixelBuffer() = default;
    // Empty (data() null) when the memory cannot be obtained.
    static PixelBuffer allocate(size_t bytes);
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Release {
        size_t capacity;
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Release> data_{nullptr, Release{0}};
    size_t size_ = 0;
};

// W x H pixels, 4 bytes each in the order red, green, blue, alpha, straight
// (not premultiplied) alpha, rows top to bottom without padding. A white page
// leaves every pixel opaque, where the two agree; a transparent page's rows
// are converted as each tile finishes, while they are still in cache.
struct Raster {
    PixelBuffer pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride() const { return size_t{width} * 4; }
};

// The raster, or the message of the failure: "raster would be ...", checked
// before any pixel memory is taken, or "cannot allocate ..." when the pixels,
// or the working memory of drawing them (group layers, caches), cannot be
// obtained. A render never leaves out what it could not find memory for.
// `pixels`, when it holds exactly the raster's byte count, is drawn into
// instead of new memory (a caller that must know beforehand that the memory
// is there, such as an animation, takes it first).
std::variant<Raster, std::string> render_pixmap(const SceneRecord& scene, bool transparent, double scale,
                                                PixelBuffer pixels = {});

// "raster would be {} x {} px ...", when a raster of width x height pixels
// is above the renderer's limit of 4e9 bytes.
std::optional<std::string> raster_too_large(uint32_t width, uint32_t height);

// The pixel size of a render at `scale` (device pixels per point; 1 when not
// finite and positive).
std::pair<uint32_t, uint32_t> raster_size(const SceneRecord& scene, double scale);

// "cannot allocate a {width} x {height} px raster": a render, or the encoding
// of its pixels, that ran out of memory.
std::string cannot_allocate_raster(uint32_t width, uint32_t height);

// Draws nodes into a tile under the device transform `t`, inside the clips
// in force on target.cr.
void render_nodes(RenderTarget& target, const std::vector<Node>& nodes, const Transform& t);

// Estimated cost of drawing `nodes` under `t`; decides banding.
uint64_t scene_work(const std::vector<Node>& nodes, const Transform& t);

// How a W x H raster of the given work is cut: `bands` bands of `rows` rows
// (the last one shorter), or one band of H rows.
struct BandPlan {
    uint32_t bands = 1;
    uint32_t rows = 0;
    bool banded = false;
};
BandPlan plan_bands(uint32_t width, uint32_t height, uint64_t work);

}  // namespace qb::raster
