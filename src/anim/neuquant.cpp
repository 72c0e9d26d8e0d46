#include "anim/neuquant.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "util/simd.hpp"

namespace qb::gif {

namespace {

constexpr int kNet = NeuQuant::kColors;

// Fixed-point scales.
constexpr int kNetBias = 4;                      // colour values while learning: byte << 4
constexpr int kIntBiasShift = 16;                // frequencies and biases
constexpr int32_t kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;                  // bias gain 1024
constexpr int kBetaShift = 10;                   // frequency decay 1/1024
constexpr int32_t kBeta = kIntBias >> kBetaShift;
constexpr int32_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);

// Learning schedule: 100 cycles; the learning rate starts at 1.0 and
// shrinks each cycle by 1 / (30 + (sample_factor - 1) / 3); the
// neighbourhood starts at an eighth of the network and shrinks by 1/30.
constexpr int kCycles = 100;
constexpr int kAlphaShift = 10;
constexpr int32_t kInitAlpha = 1 << kAlphaShift;
constexpr int kRadiusShift = 6;
constexpr int32_t kInitRadius = (kNet >> 3) << kRadiusShift;
constexpr int kRadiusDecrement = 30;
constexpr int kRadBiasShift = 8;
constexpr int32_t kRadBias = 1 << kRadBiasShift;
constexpr int32_t kAlphaRadBias = 1 << (kAlphaShift + kRadBiasShift);

// Pixels are visited with a prime stride that does not divide their count,
// so a sample is spread over the whole image instead of its first rows.
constexpr size_t kPrimes[4] = {499, 491, 487, 503};

// Images smaller than this are learned from every pixel.
constexpr size_t kMinSamplePixels = 503;

}  // namespace

NeuQuant::NeuQuant(const uint8_t* rgba, size_t count, int sample_factor) {
    for (int i = 0; i < kNet; ++i) {
        // A grey ramp from black to white.
        const int32_t v = (i << (kNetBias + 8)) / kNet;
        red_[i] = green_[i] = blue_[i] = v;
        freq_[i] = kIntBias / kNet;
        bias_[i] = 0;
    }
    sample_factor = std::clamp(sample_factor, 1, 30);
    if (count > 0) learn(rgba, count, sample_factor);
    for (int i = 0; i < kNet; ++i) {
        const auto unscale = [](int32_t v) { return std::clamp((v + (1 << (kNetBias - 1))) >> kNetBias, 0, 255); };
        red_[i] = unscale(red_[i]);
        green_[i] = unscale(green_[i]);
        blue_[i] = unscale(blue_[i]);
        palette_[3 * i] = static_cast<uint8_t>(red_[i]);
        palette_[3 * i + 1] = static_cast<uint8_t>(green_[i]);
        palette_[3 * i + 2] = static_cast<uint8_t>(blue_[i]);
    }
    build_index();
}

// Every neuron's distance, and its distance less its bias, each carried as
// value * 256 + neuron so that one minimum gives the first neuron of the
// smallest value (|value| < 2^20, so this stays within 32 bits). Every
// neuron's frequency decays and its bias grows by the same amount. A loop the
// compiler vectorises, run through simd::run.
int NeuQuant::contest(int r, int g, int b) { return simd::run<&NeuQuant::contest_lanes>(*this, r, g, b); }

int NeuQuant::contest_lanes(NeuQuant& net, int r, int g, int b) {
    int32_t nearest_key = INT32_MAX, chosen_key = INT32_MAX;
    for (int i = 0; i < kNet; ++i) {
        const int32_t d = std::abs(net.red_[i] - r) + std::abs(net.green_[i] - g) + std::abs(net.blue_[i] - b);
        const int32_t biased = d - (net.bias_[i] >> (kIntBiasShift - kNetBias));
        nearest_key = std::min(nearest_key, d * 256 + i);
        chosen_key = std::min(chosen_key, biased * 256 + i);
        const int32_t decay = net.freq_[i] >> kBetaShift;
        net.freq_[i] -= decay;
        net.bias_[i] += decay << kGammaShift;
    }
    const int nearest = nearest_key & 255, chosen = chosen_key & 255;
    // The nearest neuron wins this round: its frequency rises and its bias
    // falls, so neurons that keep winning give others their turn.
    net.freq_[nearest] += kBeta;
    net.bias_[nearest] -= kBetaGamma;
    return chosen;
}

void NeuQuant::move_neighbours(int radius, int centre, int r, int g, int b) {
    const int lo = std::max(centre - radius, -1);
    const int hi = std::min(centre + radius, kNet);
    int up = centre + 1, down = centre - 1, m = 1;
    const auto pull = [&](int n, int32_t a) {
        red_[n] -= (a * (red_[n] - r)) / kAlphaRadBias;
        green_[n] -= (a * (green_[n] - g)) / kAlphaRadBias;
        blue_[n] -= (a * (blue_[n] - b)) / kAlphaRadBias;
    };
    while (up < hi || down > lo) {
        const int32_t a = radius_power_[m++];
        if (up < hi) pull(up++, a);
        if (down > lo) pull(down--, a);
    }
}

void NeuQuant::learn(const uint8_t* rgba, size_t count, int sample_factor) {
    if (count < kMinSamplePixels) sample_factor = 1;
    const int alpha_decrement = 30 + (sample_factor - 1) / 3;
    const size_t samples = count / static_cast<size_t>(sample_factor);
    const size_t per_cycle = std::max<size_t>(1, samples / kCycles);
    int32_t alpha = kInitAlpha;
    int32_t radius = kInitRadius;

    int rad = radius >> kRadiusShift;
    const auto set_radius_power = [&] {
        if (rad <= 1) rad = 0;
        for (int i = 0; i < rad; ++i)
            radius_power_[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    };
    set_radius_power();

    size_t stride = kPrimes[3];
    for (size_t p : kPrimes) {
        if (count % p != 0) {
            stride = p;
            break;
        }
    }
    stride %= count;

    size_t pos = 0;
    for (size_t i = 0; i < samples;) {
        const uint8_t* px = rgba + 4 * pos;
        const int r = px[0] << kNetBias, g = px[1] << kNetBias, b = px[2] << kNetBias;
        const int j = contest(r, g, b);
        red_[j] -= (alpha * (red_[j] - r)) / kInitAlpha;
        green_[j] -= (alpha * (green_[j] - g)) / kInitAlpha;
        blue_[j] -= (alpha * (blue_[j] - b)) / kInitAlpha;
        if (rad) move_neighbours(rad, j, r, g, b);
        pos += stride;
        if (pos >= count) pos -= count;
        ++i;
        if (i % per_cycle == 0) {
            alpha -= alpha / alpha_decrement;
            radius -= radius / kRadiusDecrement;
            rad = radius >> kRadiusShift;
            set_radius_power();
        }
    }
}

void NeuQuant::build_index() {
    for (int i = 0; i < kNet; ++i) sorted_[i] = {red_[i], green_[i], blue_[i], i};
    // Stable order by green, so equal greens keep the neurons' order.
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const Sorted& a, const Sorted& b) { return a.g < b.g; });
    // Search for green g starts in the middle of the neurons of that green,
    // or at the first neuron greener than it.
    int prev = 0, start = 0;
    for (int i = 0; i < kNet; ++i) {
        const int g = sorted_[i].g;
        if (g != prev) {
            green_start_[prev] = (start + i) >> 1;
            for (int v = prev + 1; v < g; ++v) green_start_[v] = i;
            prev = g;
            start = i;
        }
    }
    green_start_[prev] = (start + kNet - 1) >> 1;
    for (int v = prev + 1; v < 256; ++v) green_start_[v] = kNet - 1;
}

uint8_t NeuQuant::index_of(int r, int g, int b) const {
    // Walk outwards from the neurons of about this green; a neuron whose
    // green alone is farther than the best match ends that direction. Ties
    // go to the lower neuron number, whatever order they are met in.
    int best_d = INT_MAX, best = 0;
    int up = green_start_[g], down = up - 1;
    const auto consider = [&](const Sorted& n, int green_gap) {
        int d = green_gap + std::abs(n.r - r);
        if (d > best_d) return;
        d += std::abs(n.b - b);
        if (d < best_d || (d == best_d && n.index < best)) {
            best_d = d;
            best = n.index;
        }
    };
    while (up < kNet || down >= 0) {
        if (up < kNet) {
            const Sorted& n = sorted_[up];
            const int gap = n.g - g;
            if (gap > best_d) {
                up = kNet;
            } else {
                consider(n, std::abs(gap));
                ++up;
            }
        }
        if (down >= 0) {
            const Sorted& n = sorted_[down];
            const int gap = g - n.g;
            if (gap > best_d) {
                down = -1;
            } else {
                consider(n, std::abs(gap));
                --down;
            }
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace qb::gif
