#include "anim/animation.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include "anim/gif.hpp"
#include "png/png.hpp"
#include "util/bytes.hpp"
#include "util/parallel.hpp"

namespace qb::anim {

namespace {

// One pixel in this many is presented to the colour network while it learns.
constexpr int kGifSampleFactor = 10;
constexpr uint32_t kGifMaxSide = 65535;

// The failure of a parallel stage over frames. The lowest failing frame's
// message is kept, so the message does not depend on which worker got
// there first; frames after a recorded failure are not started.
class FrameFailure {
public:
    bool after_failure(size_t frame) const { return frame > first_.load(std::memory_order_relaxed); }
    void record(size_t frame, std::string message) {
        std::lock_guard<std::mutex> hold(lock_);
        if (frame < first_.load(std::memory_order_relaxed)) {
            first_.store(frame, std::memory_order_relaxed);
            message_ = std::move(message);
        }
    }
    std::optional<std::string> message() const {
        if (first_.load() == kNone) return std::nullopt;
        return message_;
    }

private:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::atomic<size_t> first_{kNone};
    std::mutex lock_;
    std::string message_;
};

// Frames whose pixels, together, stay within this many bytes are rendered
// and encoded at the same time (always at least one frame): the peak memory
// of an animation is the frames in flight, never the whole animation.
constexpr uint64_t kInFlightBytes = uint64_t{512} << 20;

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Every frame's pixel size, known before anything is drawn.
struct FrameSizes {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    uint32_t width = 0, height = 0;  // frame 0's
};

// The sizes at `scale`, or the renderer's "raster would be ..." of the
// lowest frame above its limit.
std::variant<FrameSizes, std::string> frame_sizes(std::span<const SceneRecord* const> scenes, double scale) {
    FrameSizes f;
    f.sizes.reserve(scenes.size());
    for (const SceneRecord* s : scenes) {
        f.sizes.push_back(raster::raster_size(*s, scale));
        if (auto msg = raster::raster_too_large(f.sizes.back().first, f.sizes.back().second)) return *msg;
    }
    f.width = f.sizes[0].first;
    f.height = f.sizes[0].second;
    return f;
}

// The first frame (in order) whose size is not frame 0's, if any.
std::optional<size_t> first_misfit(const FrameSizes& f) {
    for (size_t j = 0; j < f.sizes.size(); ++j)
        if (f.sizes[j] != f.sizes[0]) return j;
    return std::nullopt;
}

std::string misfit_text(const FrameSizes& f, size_t j) {
    return "every animation frame must be " + size_text(f.width, f.height) + " px, got " +
           size_text(f.sizes[j].first, f.sizes[j].second);
}

// Renders every scene on a white page at `scale` and hands frame j's pixels
// to encode(j, pixels) on the job that drew them, in waves of as many frames
// as kInFlightBytes allows (each render may split into band jobs on the same
// pool). The pixel memory of the frames in flight is taken before the first
// frame is drawn and reused from wave to wave, so an animation that cannot
// have it fails at once with "cannot allocate a {} x {} px raster". The
// failure of the lowest failing frame is returned; later frames are not
// started.
template <class Encode>
std::optional<std::string> render_frames(std::span<const SceneRecord* const> scenes, double scale,
                                         const FrameSizes& f, Encode&& encode) {
    const size_t n = scenes.size();
    const uint64_t frame_bytes = uint64_t{f.width} * f.height * 4;
    const size_t in_flight =
        static_cast<size_t>(std::clamp<uint64_t>(kInFlightBytes / std::max<uint64_t>(frame_bytes, 1), 1, n));
    std::vector<raster::PixelBuffer> slots(in_flight);
    for (raster::PixelBuffer& slot : slots) {
        slot = raster::PixelBuffer::allocate(static_cast<size_t>(frame_bytes));
        if (!slot.data()) return raster::cannot_allocate_raster(f.width, f.height);
    }
    FrameFailure failure;
    for (size_t first = 0; first < n && !failure.message(); first += in_flight) {
        parallel::for_each_index(std::min(in_flight, n - first), [&](size_t k) {
            const size_t j = first + k;
            if (failure.after_failure(j)) return;
            auto rendered = raster::render_pixmap(*scenes[j], false, scale, std::move(slots[k]));
            if (auto* msg = std::get_if<std::string>(&rendered)) {
                failure.record(j, std::move(*msg));
                return;
            }
            raster::Raster& frame = std::get<raster::Raster>(rendered);
            if (auto msg = encode(j, frame)) failure.record(j, std::move(*msg));
            slots[k] = std::move(frame.pixels);
        });
    }
    return failure.message();
}

}  // namespace

Result render_gif(std::span<const SceneRecord* const> scenes, double scale, uint16_t delay_cs, bool infinite) {
    auto sized = frame_sizes(scenes, scale);
    if (auto* msg = std::get_if<std::string>(&sized)) return std::move(*msg);
    const FrameSizes& sizes = std::get<FrameSizes>(sized);
    const uint32_t width = sizes.width, height = sizes.height;
    if (width > kGifMaxSide || height > kGifMaxSide) {
        return "a GIF frame can be at most " + size_text(kGifMaxSide, kGifMaxSide) + " px; this animation is " +
               size_text(width, height) +
               ". Reduce the figure size or the dpi, or save an APNG (`.png`), which has no such limit.";
    }
    if (auto j = first_misfit(sizes)) return misfit_text(sizes, *j);

    // Each frame has its own palette, so it is quantised and compressed as
    // soon as it is drawn, in the job that drew it; only its compressed data
    // is kept.
    const size_t n = scenes.size();
    std::vector<gif::Frame> records(n);
    std::vector<std::vector<uint8_t>> data(n);
    auto failed = render_frames(scenes, scale, sizes, [&](size_t j, const raster::Raster& frame) {
        gif::Frame& f = records[j];
        gif::quantise(frame.pixels.data(), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                      kGifSampleFactor, f);
        f.delay = delay_cs;
        f.disposal = 1;  // leave the frame in place
        data[j] = gif::image_data(f);
        // Released, not just emptied: `= {}` would keep the capacity, a byte
        // per pixel for every frame until the file is written.
        std::vector<uint8_t>().swap(f.indices);
        return std::optional<std::string>{};
    });
    if (failed) return std::move(*failed);

    size_t total = 64;
    for (const auto& d : data) total += d.size() + 800;
    std::vector<uint8_t> out;
    out.reserve(total);
    gif::write_header(out, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    try {
        if (infinite) gif::write_loop(out);
    } catch (const std::bad_alloc&) {
        return std::string("GIF repeat write failed: out of memory");
    }
    try {
        for (size_t j = 0; j < n; ++j) gif::write_frame(out, records[j], data[j]);
    } catch (const std::bad_alloc&) {
        return std::string("GIF frame write failed: out of memory");
    }
    gif::write_trailer(out);
    return out;
}

Result render_apng(std::span<const SceneRecord* const> scenes, double dpi, uint16_t delay_num, uint16_t delay_den,
                   bool infinite) {
    const double d = std::isfinite(dpi) && dpi > 0 ? dpi : 72;
    auto sized = frame_sizes(scenes, d / 72);
    if (auto* msg = std::get_if<std::string>(&sized)) return std::move(*msg);
    const FrameSizes& sizes = std::get<FrameSizes>(sized);
    const uint32_t width = sizes.width, height = sizes.height;
    if (auto j = first_misfit(sizes)) return misfit_text(sizes, *j) + " at frame " + std::to_string(*j);
    if (width > png::kMaxWidth) return "image row of " + std::to_string(width) + " px overflows";

    // Every frame is one zlib stream of its own, compressed as soon as it is
    // drawn; only the streams are kept until the file is written.
    const size_t n = scenes.size();
    const size_t stride = size_t{width} * 4;
    std::vector<std::vector<uint8_t>> zlib(n);
    auto failed = render_frames(scenes, d / 72, sizes, [&](size_t j, const raster::Raster& frame)
                                                           -> std::optional<std::string> {
        if (auto err = png::check_frame_len(frame.pixels.size(), stride, width, height, j)) return err;
        zlib[j] = png::frame_zlib(frame.pixels.data(), stride, height);
        return std::nullopt;
    });
    if (failed) return std::move(*failed);
    return write_apng(zlib, width, height, d, delay_num, delay_den, infinite);
}

std::vector<uint8_t> write_apng(std::span<const std::vector<uint8_t>> zlib, uint32_t width, uint32_t height,
                                double dpi, uint16_t delay_num, uint16_t delay_den, bool infinite) {
    const size_t n = zlib.size();
    size_t total = 64 * n + 128;
    for (const auto& z : zlib) total += z.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    png::write_signature(out);
    png::write_ihdr(out, width, height);
    png::write_phys(out, png::pixels_per_metre(dpi));
    std::vector<uint8_t> actl;
    bytes::put_u32_be(actl, static_cast<uint32_t>(n));
    bytes::put_u32_be(actl, infinite ? 0 : 1);
    png::write_chunk(out, "acTL", actl);
    for (size_t j = 0; j < n; ++j) {
        const uint32_t seq = j == 0 ? 0 : static_cast<uint32_t>(2 * j - 1);
        png::write_fctl(out, seq, width, height, delay_num, delay_den);
        if (j == 0)
            png::write_chunk(out, "IDAT", zlib[j]);
        else
            png::write_fdat(out, static_cast<uint32_t>(2 * j), zlib[j]);
    }
    png::write_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace qb::anim
