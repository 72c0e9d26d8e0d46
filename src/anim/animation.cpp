#include "anim/animation.hpp"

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

using Frames = std::vector<raster::Raster>;

// Every scene rendered on a white page at `scale`, one job per frame (each
// render may split into band jobs on the same pool), in the scenes' order.
std::variant<Frames, std::string> render_frames(std::span<const SceneRecord* const> scenes, double scale) {
    Frames frames(scenes.size());
    FrameFailure failure;
    parallel::for_each_index(scenes.size(), [&](size_t i) {
        if (failure.after_failure(i)) return;
        auto rendered = raster::render_pixmap(*scenes[i], false, scale);
        if (auto* msg = std::get_if<std::string>(&rendered))
            failure.record(i, std::move(*msg));
        else
            frames[i] = std::move(std::get<raster::Raster>(rendered));
    });
    if (auto msg = failure.message()) return *msg;
    return frames;
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The first frame (in order) whose size is not width x height, if any.
std::optional<size_t> first_misfit(const Frames& frames, uint32_t width, uint32_t height) {
    for (size_t j = 0; j < frames.size(); ++j)
        if (frames[j].width != width || frames[j].height != height) return j;
    return std::nullopt;
}

std::string misfit_text(const Frames& frames, size_t j, uint32_t width, uint32_t height) {
    return "every animation frame must be " + size_text(width, height) + " px, got " +
           size_text(frames[j].width, frames[j].height);
}

}  // namespace

Result render_gif(std::span<const SceneRecord* const> scenes, double scale, uint16_t delay_cs, bool infinite) {
    auto rendered = render_frames(scenes, scale);
    if (auto* msg = std::get_if<std::string>(&rendered)) return std::move(*msg);
    Frames& frames = std::get<Frames>(rendered);
    const uint32_t width = frames[0].width, height = frames[0].height;
    if (width > kGifMaxSide || height > kGifMaxSide) {
        return "a GIF frame can be at most " + size_text(kGifMaxSide, kGifMaxSide) + " px; this animation is " +
               size_text(width, height) +
               ". Reduce the figure size or the dpi, or save an APNG (`.png`), which has no such limit.";
    }
    if (auto j = first_misfit(frames, width, height)) return misfit_text(frames, *j, width, height);

    // Quantising and compressing are per frame, so both run in the frame's
    // job; each frame's pixels are released as soon as they are coded.
    const size_t n = frames.size();
    std::vector<gif::Frame> records(n);
    std::vector<std::vector<uint8_t>> data(n);
    parallel::for_each_index(n, [&](size_t j) {
        gif::Frame& f = records[j];
        gif::quantise(frames[j].pixels.data(), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                      kGifSampleFactor, f);
        f.delay = delay_cs;
        f.disposal = 1;  // leave the frame in place
        frames[j] = raster::Raster{};
        data[j] = gif::image_data(f);
        f.indices = {};
    });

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
    auto rendered = render_frames(scenes, d / 72);
    if (auto* msg = std::get_if<std::string>(&rendered)) return std::move(*msg);
    const Frames& frames = std::get<Frames>(rendered);
    const uint32_t width = frames[0].width, height = frames[0].height;
    if (auto j = first_misfit(frames, width, height))
        return misfit_text(frames, *j, width, height) + " at frame " + std::to_string(*j);
    return encode_apng(frames, width, height, d, delay_num, delay_den, infinite);
}

Result encode_apng(std::span<const raster::Raster> frames, uint32_t width, uint32_t height, double dpi,
                   uint16_t delay_num, uint16_t delay_den, bool infinite) {
    const uint32_t ppm = png::pixels_per_metre(dpi);
    if (width > png::kMaxWidth) return "image row of " + std::to_string(width) + " px overflows";
    const size_t stride = size_t{width} * 4;
    for (size_t j = 0; j < frames.size(); ++j)
        if (auto err = png::check_frame_len(frames[j].pixels.size(), stride, width, height, j)) return *err;

    const size_t n = frames.size();
    std::vector<std::vector<uint8_t>> zlib(n);
    parallel::for_each_index(n, [&](size_t j) { zlib[j] = png::frame_zlib(frames[j].pixels.data(), stride, height); });

    size_t total = 64 * n + 128;
    for (const auto& z : zlib) total += z.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    png::write_signature(out);
    png::write_ihdr(out, width, height);
    png::write_phys(out, ppm);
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
