// Colour quantisation by a self-organising network (Dekker, "Kohonen neural
// networks for optimal colour quantization", 1994): 256 neurons on a line in
// RGB space learn from a sample of the pixels, each presented pixel pulling
// its best-matching neuron and that neuron's neighbours on the line towards
// it. A frequency-based bias keeps every neuron in use. The trained network
// is the palette; pixels are mapped to their nearest neuron.
//
// The arithmetic is integer fixed point throughout, so a given image always
// gives the same palette and the same indices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qb::gif {

class NeuQuant {
public:
    static constexpr int kColors = 256;

    // Trains on `count` pixels of 4 bytes (r, g, b, ignored), presenting one
    // pixel in `sample_factor` (1 = every pixel, 30 = the fewest).
    NeuQuant(const uint8_t* rgba, size_t count, int sample_factor);

    // The network's colours as r, g, b triples, in neuron order.
    const std::array<uint8_t, 3 * kColors>& palette() const { return palette_; }

    // The neuron nearest to (r, g, b) by the sum of absolute differences.
    uint8_t index_of(int r, int g, int b) const;

private:
    void learn(const uint8_t* rgba, size_t count, int sample_factor);
    int contest(int r, int g, int b);
    [[gnu::always_inline]] static inline int contest_lanes(NeuQuant& net, int r, int g, int b);
    void move_neighbours(int radius, int centre, int r, int g, int b);
    void build_index();

    // Neuron colours (scaled by 2^kNetBias while learning), then frequency
    // and bias of each neuron, as separate arrays so that the per-sample
    // loops over all neurons vectorise.
    alignas(64) int32_t red_[kColors];
    alignas(64) int32_t green_[kColors];
    alignas(64) int32_t blue_[kColors];
    alignas(64) int32_t freq_[kColors];
    alignas(64) int32_t bias_[kColors];
    std::array<int32_t, 256> radius_power_{};

    // After learning: neurons sorted by green with their original numbers,
    // and for each green value the position to start the search at.
    struct Sorted {
        int32_t r, g, b, index;
    };
    std::array<Sorted, kColors> sorted_{};
    std::array<int32_t, 256> green_start_{};
    std::array<uint8_t, 3 * kColors> palette_{};
};

}  // namespace qb::gif
