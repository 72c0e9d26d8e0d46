// The GIF89a writer: frame records with a local palette each, their
// quantisation from RGBA pixels, the variable-length LZW coder and the file's
// blocks. Little-endian throughout, as the format has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qb::gif {

// One image of an animation as the writer takes it.
struct Frame {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> indices;  // one per pixel, rows in the order written
    std::vector<uint8_t> palette;  // r, g, b triples; at most 256 of them
    std::optional<uint8_t> transparent;
    uint16_t delay = 0;  // hundredths of a second
    uint8_t disposal = 0;
    uint16_t left = 0;
    uint16_t top = 0;
    bool user_input = false;
    bool interlaced = false;  // only flags the descriptor: rows are written as given
};

// Quantises `width` x `height` RGBA pixels into `frame`'s indices and palette.
// At most 256 distinct colours give the exact palette, sorted by r, g, b, a;
// more are reduced to 256 by the neural network quantiser presenting one
// pixel in `sample_factor`. The pixels must be opaque (animation frames are
// rendered on a white page): alpha is not read, and no transparent index is
// set.
void quantise(const uint8_t* rgba, uint16_t width, uint16_t height, int sample_factor, Frame& frame);

// The frame's image data: the LZW minimum code size, the compressed indices
// in sub-blocks of at most 255 bytes, and the empty block that ends them.
std::vector<uint8_t> image_data(const Frame& frame);

// Header, logical screen (a two-entry black global table) and, for
// write_loop, the application extension that repeats the animation forever.
void write_header(std::vector<uint8_t>& out, uint16_t width, uint16_t height);
void write_loop(std::vector<uint8_t>& out);

// Graphic control extension, image descriptor, local colour table and the
// image data made by image_data(frame).
void write_frame(std::vector<uint8_t>& out, const Frame& frame, const std::vector<uint8_t>& data);

void write_trailer(std::vector<uint8_t>& out);

}  // namespace qb::gif
