#include "anim/gif.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "anim/neuquant.hpp"
#include "util/bytes.hpp"

namespace qb::gif {

namespace {

// A pixel's colour as one number ordered by r, then g, then b.
inline uint32_t color_key(const uint8_t* px) {
    return (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | uint32_t{px[2]};
}

inline uint32_t hash_slot(uint32_t key, int bits) { return (key * 0x9E3779B1u) >> (32 - bits); }

// Up to 257 distinct colours, open addressing; a frame with more than 256
// stops being counted at the 257th.
class SmallColorSet {
public:
    static constexpr int kBits = 10;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // above every 24-bit key

    SmallColorSet() { keys_.fill(kEmpty); }

    // The slot holding `key`, added if absent.
    uint32_t slot(uint32_t key) {
        uint32_t s = hash_slot(key, kBits);
        while (keys_[s] != key) {
            if (keys_[s] == kEmpty) {
                keys_[s] = key;
                ++size_;
                break;
            }
            s = (s + 1) & (kSlots - 1);
        }
        return s;
    }
    uint32_t find(uint32_t key) const {
        uint32_t s = hash_slot(key, kBits);
        while (keys_[s] != key) s = (s + 1) & (kSlots - 1);
        return s;
    }
    size_t size() const { return size_; }
    std::vector<uint32_t> sorted_keys() const {
        std::vector<uint32_t> out;
        out.reserve(size_);
        for (uint32_t k : keys_)
            if (k != kEmpty) out.push_back(k);
        std::sort(out.begin(), out.end());
        return out;
    }
    uint8_t& value(uint32_t slot) { return values_[slot]; }

private:
    static constexpr uint32_t kSlots = 1u << kBits;
    std::array<uint32_t, kSlots> keys_;
    std::array<uint8_t, kSlots> values_{};
    size_t size_ = 0;
};

// Maps every pixel through `index_of(key)`, asking once per run of equal
// pixels: plots are mostly long runs of the page colour.
template <class IndexOf>
void map_pixels(const uint8_t* rgba, size_t count, uint8_t* out, IndexOf&& index_of) {
    uint32_t last = 0xFFFFFFFFu;
    uint8_t last_index = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t key = color_key(rgba + 4 * i);
        if (key != last) {
            last = key;
            last_index = index_of(key);
        }
        out[i] = last_index;
    }
}

// Nearest-neuron lookups remembered per colour (direct-mapped): frames hold
// far fewer distinct colours than pixels, and the lookup is a search.
class IndexCache {
public:
    explicit IndexCache(const NeuQuant& net) : net_(net) { tags_.fill(0); }
    uint8_t operator()(uint32_t key) {
        const uint32_t s = hash_slot(key, kBits);
        const uint32_t tag = key | 0x01000000u;
        if (tags_[s] != tag) {
            tags_[s] = tag;
            values_[s] = net_.index_of(static_cast<int>(key >> 16), static_cast<int>((key >> 8) & 0xFF),
                                       static_cast<int>(key & 0xFF));
        }
        return values_[s];
    }

private:
    static constexpr int kBits = 12;
    const NeuQuant& net_;
    std::array<uint32_t, 1u << kBits> tags_;
    std::array<uint8_t, 1u << kBits> values_{};
};

// Writes LZW codes least significant bit first, packed into data sub-blocks
// of at most 255 bytes each preceded by its length.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t code, int bits) {
        acc_ |= uint64_t{code} << nbits_;
        nbits_ += bits;
        while (nbits_ >= 8) {
            byte(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            nbits_ -= 8;
        }
    }
    void finish() {
        if (nbits_ > 0) byte(static_cast<uint8_t>(acc_));
        acc_ = 0;
        nbits_ = 0;
        if (in_block_ > 0) out_[length_at_] = static_cast<uint8_t>(in_block_);
        out_.push_back(0);  // block terminator
    }

private:
    void byte(uint8_t b) {
        if (in_block_ == 0) {
            length_at_ = out_.size();
            out_.push_back(0);
        }
        out_.push_back(b);
        if (++in_block_ == 255) {
            out_[length_at_] = 255;
            in_block_ = 0;
        }
    }

    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int nbits_ = 0;
    size_t length_at_ = 0;
    int in_block_ = 0;
};

// The string table of the LZW coder: (prefix code, next index) -> code, in
// an open-addressed table twice the size of the 4096 codes.
class StringTable {
public:
    static constexpr int kBits = 13;
    StringTable() { clear(); }
    void clear() { std::memset(keys_.get(), 0, sizeof(uint32_t) << kBits); }
    // The code of (prefix, k), or -1 after remembering the slot for add().
    int find(uint32_t prefix, uint32_t k) {
        const uint32_t key = ((prefix << 8) | k) + 1;
        uint32_t s = hash_slot(key, kBits);
        while (keys_[s] != 0) {
            if (keys_[s] == key) return codes_[s];
            s = (s + 1) & ((1u << kBits) - 1);
        }
        free_slot_ = s;
        free_key_ = key;
        return -1;
    }
    void add(uint16_t code) {
        keys_[free_slot_] = free_key_;
        codes_[free_slot_] = code;
    }

private:
    std::unique_ptr<uint32_t[]> keys_{new uint32_t[1u << kBits]};
    std::unique_ptr<uint16_t[]> codes_{new uint16_t[1u << kBits]};
    uint32_t free_slot_ = 0;
    uint32_t free_key_ = 0;
};

constexpr int kMaxCodeBits = 12;
constexpr uint32_t kMaxCodes = 1u << kMaxCodeBits;

}  // namespace

void quantise(const uint8_t* rgba, uint16_t width, uint16_t height, int sample_factor, Frame& frame) {
    const size_t count = size_t{width} * height;
    frame.width = width;
    frame.height = height;
    frame.transparent.reset();
    frame.indices.resize(count);
    frame.palette.clear();

    auto set = std::make_unique<SmallColorSet>();
    uint32_t last = 0xFFFFFFFFu;
    for (size_t i = 0; i < count && set->size() <= 256; ++i) {
        const uint32_t key = color_key(rgba + 4 * i);
        if (key == last) continue;
        last = key;
        set->slot(key);
    }
    if (set->size() <= 256) {
        const std::vector<uint32_t> keys = set->sorted_keys();
        for (size_t i = 0; i < keys.size(); ++i) {
            set->value(set->find(keys[i])) = static_cast<uint8_t>(i);
            frame.palette.push_back(static_cast<uint8_t>(keys[i] >> 16));
            frame.palette.push_back(static_cast<uint8_t>(keys[i] >> 8));
            frame.palette.push_back(static_cast<uint8_t>(keys[i]));
        }
        map_pixels(rgba, count, frame.indices.data(), [&](uint32_t key) { return set->value(set->find(key)); });
        return;
    }
    const auto net = std::make_unique<NeuQuant>(rgba, count, sample_factor);
    frame.palette.assign(net->palette().begin(), net->palette().end());
    auto cache = std::make_unique<IndexCache>(*net);
    map_pixels(rgba, count, frame.indices.data(), *cache);
}

std::vector<uint8_t> image_data(const Frame& frame) {
    const uint8_t* idx = frame.indices.data();
    const size_t n = frame.indices.size();
    uint8_t largest = 3;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, idx[i]);
    const int min_bits = std::bit_width(unsigned{largest});  // 2 to 8

    std::vector<uint8_t> out;
    // Plots compress well; a quarter of the pixel count is rarely exceeded.
    out.reserve(n / 4 + 64);
    out.push_back(static_cast<uint8_t>(min_bits));
    CodeWriter codes(out);
    const uint32_t clear = 1u << min_bits, end = clear + 1;
    int bits = min_bits + 1;
    uint32_t next = clear + 2;
    StringTable table;
    codes.put(clear, bits);
    if (n > 0) {
        uint32_t prefix = idx[0];
        // After each code written, the width grows once the next code to be
        // assigned no longer fits it: the decoder, which assigns each code
        // one step later, widens at the same point.
        const auto emit = [&](uint32_t code) {
            codes.put(code, bits);
            if (next >= (1u << bits) && bits < kMaxCodeBits) ++bits;
        };
        for (size_t i = 1; i < n; ++i) {
            const uint32_t k = idx[i];
            const int found = table.find(prefix, k);
            if (found >= 0) {
                prefix = static_cast<uint32_t>(found);
                continue;
            }
            emit(prefix);
            if (next < kMaxCodes) {
                table.add(static_cast<uint16_t>(next++));
            } else {
                // Table full: start afresh.
                codes.put(clear, bits);
                table.clear();
                bits = min_bits + 1;
                next = clear + 2;
            }
            prefix = k;
        }
        emit(prefix);
    }
    codes.put(end, bits);
    codes.finish();
    return out;
}

void write_header(std::vector<uint8_t>& out, uint16_t width, uint16_t height) {
    static constexpr char kMagic[] = "GIF89a";
    out.insert(out.end(), kMagic, kMagic + 6);
    bytes::put_u16_le(out, width);
    bytes::put_u16_le(out, height);
    out.push_back(0x80);  // a global colour table of 2 entries, not sorted
    out.push_back(0);     // background colour index
    out.push_back(0);     // pixel aspect ratio: not given
    out.insert(out.end(), 6, 0);  // the global table: two black entries
}

void write_loop(std::vector<uint8_t>& out) {
    static constexpr char kApp[] = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), kApp, kApp + 11);
    out.insert(out.end(), {0x03, 0x01});
    bytes::put_u16_le(out, 0);  // repeat count 0: forever
    out.push_back(0);
}

void write_frame(std::vector<uint8_t>& out, const Frame& frame, const std::vector<uint8_t>& data) {
    // Graphic control extension.
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    out.push_back(static_cast<uint8_t>(((frame.disposal & 7) << 2) | (frame.user_input ? 2 : 0) |
                                       (frame.transparent ? 1 : 0)));
    bytes::put_u16_le(out, frame.delay);
    out.push_back(frame.transparent.value_or(0));
    out.push_back(0);

    // Image descriptor with a local colour table of 2^(s + 1) entries.
    const size_t colors = std::max<size_t>(frame.palette.size() / 3, 2);
    int s = 0;
    while ((size_t{2} << s) < colors) ++s;
    out.push_back(0x2C);
    bytes::put_u16_le(out, frame.left);
    bytes::put_u16_le(out, frame.top);
    bytes::put_u16_le(out, frame.width);
    bytes::put_u16_le(out, frame.height);
    out.push_back(static_cast<uint8_t>(0x80 | (frame.interlaced ? 0x40 : 0) | s));
    out.insert(out.end(), frame.palette.begin(), frame.palette.end());
    out.insert(out.end(), 3 * ((size_t{2} << s) - frame.palette.size() / 3), 0);

    out.insert(out.end(), data.begin(), data.end());
}

void write_trailer(std::vector<uint8_t>& out) { out.push_back(0x3B); }

}  // namespace qb::gif
