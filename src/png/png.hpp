// The PNG encoder: truecolour with alpha, 8 bits per channel, not interlaced.
// It knows pixels, not scenes: the raster's `to_png` (src/raster/scene_png),
// the SVG and PDF writers' embedded images and the animated-PNG writer use it.
// Rows get a per-row filter choice and are filtered in parallel; the zlib
// stream is assembled from 256 KiB pieces deflated in parallel. The chunk
// writers and the per-frame zlib stream are shared with the animated-PNG
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb::png {

inline constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Bytes of filtered data each deflate job compresses.
inline constexpr size_t kDeflatePiece = 262144;

// Widest row whose byte count (4 per pixel, plus the filter byte) fits 32 bits.
inline constexpr uint32_t kMaxWidth = 1073741823;

enum class Filter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Appends one chunk: length, type, data, CRC-32 of type and data.
void write_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t len);
// An animation frame's data chunk: its sequence number, then the frame's zlib stream.
void write_fdat(std::vector<uint8_t>& out, uint32_t sequence, const std::vector<uint8_t>& zlib);
inline void write_chunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
    write_chunk(out, type, data.data(), data.size());
}

void write_signature(std::vector<uint8_t>& out);
// The pHYs value of a resolution: round(dpi / 0.0254), saturated to 32 bits
// (0 for a resolution that is not positive).
uint32_t pixels_per_metre(double dpi);
void write_ihdr(std::vector<uint8_t>& out, uint32_t width, uint32_t height);
void write_phys(std::vector<uint8_t>& out, uint32_t pixels_per_metre);
void write_fctl(std::vector<uint8_t>& out, uint32_t sequence, uint32_t width, uint32_t height,
                uint16_t delay_num, uint16_t delay_den);

// nullopt when data_len == stride * height; else the error message, labelled
// "frame {}" when a frame index is given and "pixel buffer" otherwise.
std::optional<std::string> check_frame_len(size_t data_len, size_t stride, uint32_t width, uint32_t height,
                                           std::optional<size_t> frame);

// Writes `len` filtered bytes of `row` (4 bytes per pixel) into `out`; `prev`
// is the row above (all zero for the first row).
void apply_filter(Filter type, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t len);

// Each row prefixed with its filter byte, (stride + 1) * height bytes; rows in
// parallel. The filter of a row is the one whose output has the smallest sum of
// absolute values of the bytes read as signed, the earlier filter on a tie.
std::vector<uint8_t> filter_scanlines(const uint8_t* pixels, size_t stride, uint32_t height);

// zlib's compression levels: 0 stores, 1 is the fastest, 9 the smallest; 6
// is the default every writer uses unless asked otherwise.
inline constexpr int kDefaultLevel = 6;
inline constexpr int kMaxLevel = 9;

// The complete zlib stream (header, deflate data, Adler-32) of `data`, deflated
// at `level` (0 to 9) in kDeflatePiece pieces in parallel; every piece but the
// last ends with a sync flush so the pieces join into one deflate stream.
std::vector<uint8_t> deflate_parallel(const uint8_t* data, size_t len, int level = kDefaultLevel);

// filter_scanlines followed by deflate_parallel at the default level and
// above. Below it the filters are chosen for speed: level 0 (stored) leaves
// every row unfiltered, levels 1 to 5 give each row Sub or Up, whichever has
// the smaller score. Every level decodes to the same pixels.
std::vector<uint8_t> frame_zlib(const uint8_t* pixels, size_t stride, uint32_t height, int level = kDefaultLevel);

// A PNG of straight-alpha RGBA pixels (rows of width x 4 bytes): signature,
// IHDR, pHYs when a resolution is given, one IDAT, IEND. The caller checks the
// size and length.
std::vector<uint8_t> encode_rgba(const uint8_t* pixels, uint32_t width, uint32_t height,
                                 std::optional<uint32_t> pixels_per_metre = std::nullopt,
                                 int level = kDefaultLevel);

}  // namespace qb::png
