#include "png/png.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <zlib-ng.h>

#include "util/bytes.hpp"
#include "util/errors.hpp"
#include "util/parallel.hpp"
#include "util/simd.hpp"

namespace qb::png {

namespace {

// The Paeth predictor: of a, b and c, the one nearest to a + b - c, ties
// going to a, then b. Written without branches so that loops over a row
// vectorise.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// |v| of a filtered byte read as signed: 0xFF counts 1, 0x80 counts 128.
inline uint32_t signed_magnitude(uint8_t v) {
    const int s = static_cast<int8_t>(v);
    return static_cast<uint32_t>(s < 0 ? -s : s);
}

struct Scores {
    uint64_t v[5] = {0, 0, 0, 0, 0};
};

// The five filter scores of bytes [from, to) of a row, in one pass over the
// row and the one above. Every filter reads only input bytes, so the loop has
// no carried dependency but the sums. A byte contributes at most 128, so
// 32-bit sums hold 2^24 bytes; longer rows are summed in slices.
void score_slice(const uint8_t* row, const uint8_t* prev, size_t from, size_t to, uint32_t out[5]) {
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (size_t i = from; i < to; ++i) {
        const int x = row[i], b = prev[i], a = row[i - 4], c = prev[i - 4];
        const int pred = paeth(a, b, c);
        s0 += signed_magnitude(static_cast<uint8_t>(x));
        s1 += signed_magnitude(static_cast<uint8_t>(x - a));
        s2 += signed_magnitude(static_cast<uint8_t>(x - b));
        s3 += signed_magnitude(static_cast<uint8_t>(x - ((a + b) >> 1)));
        s4 += signed_magnitude(static_cast<uint8_t>(x - pred));
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3, out[4] = s4;
}

#ifdef QB_SIMD_X86
// The Paeth predictor of 32 bytes at once in 8-bit lanes. pa = |b - c| and
// pb = |a - c| fit a byte; pc = |(b - c) + (a - c)| may not, but is only
// compared with pa and pb, so saturating it at 255 changes no choice.
// x <= y per unsigned byte.
QB_TARGET_AVX2 __attribute__((always_inline)) inline __m256i le_u8(__m256i x, __m256i y) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, y), x);
}

// |v as signed| summed per 8 bytes into 64-bit lanes, added to acc.
QB_TARGET_AVX2 __attribute__((always_inline)) inline __m256i add_magnitudes(__m256i acc, __m256i v) {
    return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256()));
}

QB_TARGET_AVX2 __attribute__((always_inline)) inline __m256i paeth_avx2(__m256i a, __m256i b, __m256i c) {
    const __m256i pa = _mm256_sub_epi8(_mm256_max_epu8(b, c), _mm256_min_epu8(b, c));
    const __m256i pb = _mm256_sub_epi8(_mm256_max_epu8(a, c), _mm256_min_epu8(a, c));
    const __m256i b_up = _mm256_cmpeq_epi8(_mm256_max_epu8(b, c), b);  // b >= c
    const __m256i a_up = _mm256_cmpeq_epi8(_mm256_max_epu8(a, c), a);  // a >= c
    const __m256i same = _mm256_cmpeq_epi8(b_up, a_up);
    const __m256i pc = _mm256_blendv_epi8(_mm256_sub_epi8(_mm256_max_epu8(pa, pb), _mm256_min_epu8(pa, pb)),
                                          _mm256_adds_epu8(pa, pb), same);
    const __m256i pick_a = _mm256_and_si256(le_u8(pa, pb), le_u8(pa, pc));
    const __m256i b_or_c = _mm256_blendv_epi8(c, b, le_u8(pb, pc));
    return _mm256_blendv_epi8(b_or_c, a, pick_a);
}

// score_slice for AVX2: |byte as signed| is abs_epi8 (0x80 stays 128 read
// unsigned), summed by sad_epu8 into 64-bit lanes.
QB_TARGET_AVX2
size_t score_slice_avx2(const uint8_t* row, const uint8_t* prev, size_t from, size_t to, uint64_t out[5]) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    __m256i acc[5] = {zero, zero, zero, zero, zero};
    size_t i = from;
    for (; i + 32 <= to; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - 4));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 4));
        acc[0] = add_magnitudes(acc[0], x);
        acc[1] = add_magnitudes(acc[1], _mm256_sub_epi8(x, a));
        acc[2] = add_magnitudes(acc[2], _mm256_sub_epi8(x, b));
        // floor((a + b) / 2): avg_epu8 rounds up, so take back the odd bit.
        const __m256i avg = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
        acc[3] = add_magnitudes(acc[3], _mm256_sub_epi8(x, avg));
        acc[4] = add_magnitudes(acc[4], _mm256_sub_epi8(x, paeth_avx2(a, b, c)));
    }
    for (int k = 0; k < 5; ++k) {
        alignas(32) uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[k]);
        out[k] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return i;
}

// score_sub_up's bytes [from, to) 32 at a time; returns where it stopped.
QB_TARGET_AVX2
size_t score_sub_up_avx2(const uint8_t* row, const uint8_t* prev, size_t from, size_t to, uint64_t& sub,
                         uint64_t& up) {
    __m256i s = _mm256_setzero_si256(), u = _mm256_setzero_si256();
    size_t i = from;
    for (; i + 32 <= to; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - 4));
        s = add_magnitudes(s, _mm256_sub_epi8(x, a));
        u = add_magnitudes(u, _mm256_sub_epi8(x, b));
    }
    alignas(32) uint64_t ls[4], lu[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ls), s);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lu), u);
    sub += ls[0] + ls[1] + ls[2] + ls[3];
    up += lu[0] + lu[1] + lu[2] + lu[3];
    return i;
}

// Paeth-filters bytes [4, len) of a row 32 at a time; returns where the
// vector steps stopped.
QB_TARGET_AVX2
size_t paeth_row_avx2(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t len) {
    size_t i = 4;
    for (; i + 32 <= len; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - 4));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, paeth_avx2(a, b, c)));
    }
    return i;
}
#endif

Scores score_row(const uint8_t* row, const uint8_t* prev, size_t len) {
    Scores sc;
    // The first pixel has no left neighbour: a = c = 0.
    const size_t lead = std::min<size_t>(4, len);
    for (size_t i = 0; i < lead; ++i) {
        const int x = row[i], b = prev[i];
        sc.v[0] += signed_magnitude(static_cast<uint8_t>(x));
        sc.v[1] += signed_magnitude(static_cast<uint8_t>(x));
        sc.v[2] += signed_magnitude(static_cast<uint8_t>(x - b));
        sc.v[3] += signed_magnitude(static_cast<uint8_t>(x - (b >> 1)));
        sc.v[4] += signed_magnitude(static_cast<uint8_t>(x - paeth(0, b, 0)));
    }
    size_t from = lead;
#ifdef QB_SIMD_X86
    if (simd::has_avx2()) {
        uint64_t part[5];
        from = score_slice_avx2(row, prev, from, len, part);
        for (int k = 0; k < 5; ++k) sc.v[k] += part[k];
    }
#endif
    constexpr size_t kSlice = size_t{1} << 24;
    for (; from < len; from += kSlice) {
        uint32_t part[5];
        score_slice(row, prev, from, std::min(len, from + kSlice), part);
        for (int k = 0; k < 5; ++k) sc.v[k] += part[k];
    }
    return sc;
}

bool all_zero(const uint8_t* p, size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// How the rows of a frame pick their filters.
enum class RowFilters {
    None,      // every row unfiltered
    Quick,     // Sub or Up, whichever scores lower
    Adaptive,  // the lowest score of all five
};

// Stored data gains nothing from filtering; the fast levels spend on the
// filter choice only what deflate's quick matchers can use (Up for rows
// repeated or shifted vertically, Sub for horizontal runs: most of a plot);
// the default and above try all five, as every writer before the level was
// a choice did.
RowFilters row_filters(int level) {
    if (level == 0) return RowFilters::None;
    return level < kDefaultLevel ? RowFilters::Quick : RowFilters::Adaptive;
}

// The Sub and Up scores of a row (bytes [4, len) for Sub, which is plain copy
// before that and scores as None there).
void score_sub_up(const uint8_t* row, const uint8_t* prev, size_t len, uint64_t& sub, uint64_t& up) {
    sub = up = 0;
    const size_t lead = std::min<size_t>(4, len);
    for (size_t i = 0; i < lead; ++i) {
        sub += signed_magnitude(row[i]);
        up += signed_magnitude(static_cast<uint8_t>(row[i] - prev[i]));
    }
    size_t i = lead;
#ifdef QB_SIMD_X86
    if (simd::has_avx2()) i = score_sub_up_avx2(row, prev, i, len, sub, up);
#endif
    for (; i < len; ++i) {
        sub += signed_magnitude(static_cast<uint8_t>(row[i] - row[i - 4]));
        up += signed_magnitude(static_cast<uint8_t>(row[i] - prev[i]));
    }
}

// Filters one row into out[0] (the type) and out[1..len]: the filter with the
// smallest score among those the rule allows, the earlier one on a tie. A row
// equal to the one above scores 0 with Up, which only an all-zero row (None,
// 0) beats or ties: plots repeat rows a lot, and that test is one memcmp.
void filter_row(const uint8_t* row, const uint8_t* prev, size_t len, uint8_t* out,
                RowFilters rule = RowFilters::Adaptive) {
    if (rule == RowFilters::None) {
        out[0] = static_cast<uint8_t>(Filter::None);
        std::memcpy(out + 1, row, len);
        return;
    }
    int chosen;
    if (std::memcmp(row, prev, len) == 0) {
        if (!all_zero(row, len)) {
            out[0] = static_cast<uint8_t>(Filter::Up);
            std::memset(out + 1, 0, len);
            return;
        }
        chosen = 0;
    } else if (rule == RowFilters::Quick) {
        uint64_t sub, up;
        score_sub_up(row, prev, len, sub, up);
        chosen = static_cast<int>(up < sub ? Filter::Up : Filter::Sub);
    } else {
        const Scores sc = score_row(row, prev, len);
        chosen = 0;
        for (int type = 1; type < 5; ++type)
            if (sc.v[type] < sc.v[chosen]) chosen = type;
    }
    out[0] = static_cast<uint8_t>(chosen);
    apply_filter(static_cast<Filter>(chosen), row, prev, out + 1, len);
}

uint32_t crc_of(const char* type, const uint8_t* data, size_t len) {
    uint32_t crc = zng_crc32(0, reinterpret_cast<const uint8_t*>(type), 4);
    return len ? zng_crc32_z(crc, data, len) : crc;
}

// Output and scratch buffers that are written before they are read: never
// zero-filled.
struct ByteBlock {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    explicit ByteBlock(size_t n = 0) : data(std::make_unique_for_overwrite<uint8_t[]>(n ? n : 1)), size(n) {}
};

struct Piece {
    ByteBlock out;
    size_t produced = 0;
    uint32_t adler = 1;
    size_t len = 0;
};

// Each worker thread keeps one compressor and resets it for every piece: a
// fresh one would map, fault in and clear its window and hash tables (about
// 300 KB) per 256 KiB piece.
class Compressor {
public:
    Compressor() = default;
    ~Compressor() {
        if (ready_) zng_deflateEnd(&s_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    // The compressor, reset for a new piece; made on first use (and tried
    // again after a failed allocation).
    zng_stream& fresh(int level) {
        if (!ready_) {
            s_ = zng_stream{};
            // Raw deflate (negative window bits): the zlib header and
            // checksum are written once around all the pieces.
            ready_ = zng_deflateInit2(&s_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
            if (!ready_) throw std::bad_alloc();
        } else if (zng_deflateReset(&s_) != Z_OK) {
            throw InternalError("deflate reset failed");
        }
        return s_;
    }

private:
    zng_stream s_{};
    bool ready_ = false;
};

// One compressor per level: a reset keeps the level it was made with.
zng_stream& thread_compressor(int level) {
    thread_local Compressor c[10];
    return c[level].fresh(level);
}

// Pieces are at most kDeflatePiece bytes, so 32-bit stream counters suffice.
void deflate_piece(const uint8_t* data, size_t len, bool last, Piece& piece, int level) {
    piece.len = len;
    piece.adler = zng_adler32_z(1, data, len);
    zng_stream& s = thread_compressor(level);
    // The bound covers a finishing flush; a sync flush adds an empty stored
    // block and at most a byte of padding.
    piece.out = ByteBlock(zng_deflateBound(&s, static_cast<unsigned long>(len)) + 16);
    s.next_in = data;
    s.avail_in = static_cast<uint32_t>(len);
    size_t produced = 0;
    for (;;) {
        s.next_out = piece.out.data.get() + produced;
        s.avail_out = static_cast<uint32_t>(piece.out.size - produced);
        const int rc = zng_deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = piece.out.size - s.avail_out;
        if (rc == Z_STREAM_ERROR) throw InternalError("deflate failed");
        const bool done = last ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0);
        if (done) break;
        ByteBlock bigger(piece.out.size * 2);
        std::memcpy(bigger.data.get(), piece.out.data.get(), produced);
        piece.out = std::move(bigger);
    }
    piece.produced = produced;
}

}  // namespace

void write_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t len) {
    bytes::put_u32_be(out, static_cast<uint32_t>(len));
    out.insert(out.end(), type, type + 4);
    if (len) out.insert(out.end(), data, data + len);
    bytes::put_u32_be(out, crc_of(type, data, len));
}

void write_fdat(std::vector<uint8_t>& out, uint32_t sequence, const std::vector<uint8_t>& zlib) {
    bytes::put_u32_be(out, static_cast<uint32_t>(zlib.size() + 4));
    const size_t start = out.size();
    out.insert(out.end(), {'f', 'd', 'A', 'T'});
    bytes::put_u32_be(out, sequence);
    out.insert(out.end(), zlib.begin(), zlib.end());
    bytes::put_u32_be(out, static_cast<uint32_t>(zng_crc32_z(0, out.data() + start, out.size() - start)));
}

void write_signature(std::vector<uint8_t>& out) {
    for (uint8_t b : kSignature) out.push_back(b);
}

uint32_t pixels_per_metre(double dpi) {
    const double ppm = std::round(dpi / 0.0254);
    if (!(ppm > 0)) return 0;
    return ppm >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ppm);
}

void write_ihdr(std::vector<uint8_t>& out, uint32_t width, uint32_t height) {
    std::vector<uint8_t> d;
    d.reserve(13);
    bytes::put_u32_be(d, width);
    bytes::put_u32_be(d, height);
    d.insert(d.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, not interlaced
    write_chunk(out, "IHDR", d);
}

void write_phys(std::vector<uint8_t>& out, uint32_t pixels_per_metre) {
    std::vector<uint8_t> d;
    d.reserve(9);
    bytes::put_u32_be(d, pixels_per_metre);
    bytes::put_u32_be(d, pixels_per_metre);
    d.push_back(1);  // the unit is the metre
    write_chunk(out, "pHYs", d);
}

void write_fctl(std::vector<uint8_t>& out, uint32_t sequence, uint32_t width, uint32_t height,
                uint16_t delay_num, uint16_t delay_den) {
    std::vector<uint8_t> d;
    d.reserve(26);
    bytes::put_u32_be(d, sequence);
    bytes::put_u32_be(d, width);
    bytes::put_u32_be(d, height);
    bytes::put_u32_be(d, 0);
    bytes::put_u32_be(d, 0);
    bytes::put_u16_be(d, delay_num);
    bytes::put_u16_be(d, delay_den);
    d.push_back(0);  // dispose: none
    d.push_back(0);  // blend: source
    write_chunk(out, "fcTL", d);
}

std::optional<std::string> check_frame_len(size_t data_len, size_t stride, uint32_t width, uint32_t height,
                                           std::optional<size_t> frame) {
    const unsigned __int128 expected = static_cast<unsigned __int128>(stride) * height;
    if (expected == data_len) return std::nullopt;
    const std::string label = frame ? "frame " + std::to_string(*frame) : std::string("pixel buffer");
    const std::string exp = expected > std::numeric_limits<uint64_t>::max()
                                ? std::string("more than 2^64")
                                : std::to_string(static_cast<uint64_t>(expected));
    return label + " is " + std::to_string(data_len) + " bytes, expected " + exp + " for " +
           std::to_string(width) + " x " + std::to_string(height);
}

namespace {

// The body of apply_filter: loops the compiler vectorises, run through simd::run.
[[gnu::always_inline]] inline void apply_filter_lanes(Filter type, const uint8_t* row, const uint8_t* prev,
                                                      uint8_t* out, size_t len) {
    const size_t lead = std::min<size_t>(4, len);
    switch (type) {
    case Filter::None:
        std::memcpy(out, row, len);
        break;
    case Filter::Sub:
        std::memcpy(out, row, lead);
        for (size_t i = 4; i < len; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - 4]);
        break;
    case Filter::Up:
        for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        break;
    case Filter::Average:
        for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        for (size_t i = 4; i < len; ++i) out[i] = static_cast<uint8_t>(row[i] - ((row[i - 4] + prev[i]) >> 1));
        break;
    case Filter::Paeth:
        for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - paeth(0, prev[i], 0));
        size_t from = 4;
#ifdef QB_SIMD_X86
        if (len > 4 && simd::has_avx2()) from = paeth_row_avx2(row, prev, out, len);
#endif
        for (size_t i = from; i < len; ++i)
            out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - 4], prev[i], prev[i - 4]));
        break;
    }
}

}  // namespace

void apply_filter(Filter type, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t len) {
    simd::run<apply_filter_lanes>(type, row, prev, out, len);
}

std::vector<uint8_t> filter_scanlines(const uint8_t* pixels, size_t stride, uint32_t height) {
    std::vector<uint8_t> out((stride + 1) * height);
    const std::vector<uint8_t> zeros(stride, 0);
    // Rows depend only on themselves and the input row above, never on an
    // output row: any split over the workers gives the same bytes.
    const size_t grain = std::max<size_t>(1, 65536 / (stride + 1));
    parallel::for_each_range(height, grain, [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            const uint8_t* prev = r == 0 ? zeros.data() : pixels + (r - 1) * stride;
            filter_row(pixels + r * stride, prev, stride, out.data() + r * (stride + 1));
        }
    });
    return out;
}

namespace {

// The zlib header's second byte for a level: its FLEVEL field tells readers
// how hard the compressor tried (fastest, fast, default, maximum), and the
// check bits make the two header bytes a multiple of 31.
uint8_t zlib_flags(int level) {
    if (level <= 1) return 0x01;
    if (level <= 5) return 0x5E;
    if (level == 6) return 0x9C;
    return 0xDA;
}

// The zlib stream around pieces made by `piece(i, out)` for i in [0, count),
// in parallel, joined in order.
std::vector<uint8_t> assemble(const std::vector<Piece>& pieces, int level);

template <class MakePiece>
std::vector<uint8_t> join_pieces(size_t count, int level, MakePiece make_piece) {
    std::vector<Piece> pieces(count);
    parallel::for_each_index(count, [&](size_t i) { make_piece(i, pieces[i]); });
    return assemble(pieces, level);
}

std::vector<uint8_t> assemble(const std::vector<Piece>& pieces, int level) {
    size_t total = 2 + 4;
    for (const Piece& p : pieces) total += p.produced;
    std::vector<uint8_t> z;
    z.reserve(total);
    z.push_back(0x78);
    z.push_back(zlib_flags(level));
    uint32_t adler = 1;
    for (const Piece& p : pieces) {
        z.insert(z.end(), p.out.data.get(), p.out.data.get() + p.produced);
        adler = zng_adler32_combine(adler, p.adler, static_cast<z_off64_t>(p.len));
    }
    bytes::put_u32_be(z, adler);
    return z;
}

size_t piece_count(size_t len) { return std::max<size_t>(1, (len + kDeflatePiece - 1) / kDeflatePiece); }

}  // namespace

std::vector<uint8_t> deflate_parallel(const uint8_t* data, size_t len, int level) {
    level = std::clamp(level, 0, kMaxLevel);
    const size_t count = piece_count(len);
    return join_pieces(count, level, [&](size_t i, Piece& piece) {
        const size_t begin = i * kDeflatePiece;
        deflate_piece(data + begin, std::min(kDeflatePiece, len - begin), i + 1 == count, piece, level);
    });
}

std::vector<uint8_t> frame_zlib(const uint8_t* pixels, size_t stride, uint32_t height, int level) {
    level = std::clamp(level, 0, kMaxLevel);
    // The same stream as deflate_parallel over filter_scanlines, without the
    // whole filtered image in memory: the pieces are taken in groups, each
    // group filters the rows it covers and deflates its pieces while they
    // are still in cache (rows shared by two groups are filtered twice,
    // identically). A group spans at least kGroupRows rows, so wide rows are
    // not filtered over and over by the many pieces they cross; the filtered
    // data held at once is a few groups, not the image.
    constexpr size_t kGroupRows = 32;
    const size_t row = stride + 1;
    const size_t len = row * height;
    const size_t count = piece_count(len);
    const size_t group = std::max<size_t>(1, (kGroupRows * row + kDeflatePiece - 1) / kDeflatePiece);
    const size_t groups = (count + group - 1) / group;
    const std::vector<uint8_t> zeros(stride, 0);
    const RowFilters rule = row_filters(level);
    std::vector<Piece> pieces(count);
    parallel::for_each_index(groups, [&](size_t g) {
        const size_t p0 = g * group, p1 = std::min(count, p0 + group);
        const size_t begin = p0 * kDeflatePiece, end = std::min(len, p1 * kDeflatePiece);
        if (begin >= end) {  // an empty image: one empty, final piece
            deflate_piece(nullptr, 0, true, pieces[p0], level);
            return;
        }
        const size_t r0 = begin / row, r1 = (end - 1) / row + 1;
        ByteBlock filtered((r1 - r0) * row);
        const size_t grain = std::max<size_t>(1, 65536 / row);
        parallel::for_each_range(r1 - r0, grain, [&](size_t a, size_t b) {
            for (size_t r = r0 + a; r < r0 + b; ++r) {
                const uint8_t* prev = r == 0 ? zeros.data() : pixels + (r - 1) * stride;
                filter_row(pixels + r * stride, prev, stride, filtered.data.get() + (r - r0) * row, rule);
            }
        });
        parallel::for_each_index(p1 - p0, [&](size_t k) {
            const size_t i = p0 + k, b = i * kDeflatePiece, e = std::min(len, b + kDeflatePiece);
            deflate_piece(filtered.data.get() + (b - r0 * row), e - b, i + 1 == count, pieces[i], level);
        });
    });
    return assemble(pieces, level);
}

std::vector<uint8_t> encode_rgba(const uint8_t* pixels, uint32_t width, uint32_t height,
                                 std::optional<uint32_t> pixels_per_metre, int level) {
    const std::vector<uint8_t> z = frame_zlib(pixels, size_t{width} * 4, height, level);
    std::vector<uint8_t> out;
    out.reserve(z.size() + 128);
    write_signature(out);
    write_ihdr(out, width, height);
    if (pixels_per_metre) write_phys(out, *pixels_per_metre);
    write_chunk(out, "IDAT", z);
    write_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace qb::png
