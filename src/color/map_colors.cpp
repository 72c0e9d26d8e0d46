#include "color/map_colors.hpp"

#include "util/hugepages.hpp"

#include <algorithm>
#include <array>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace qb::color {
namespace {

// Values per piece of parallel work: large enough to amortise scheduling,
// small enough to share ten million values between workers. The pieces are
// fixed by the input length alone, so results never depend on the workers.
constexpr size_t kPiece = size_t{1} << 16;

struct PieceResult {
    uint32_t highest = 0;
    bool any = false;
};

// The scale's kind is a template argument so that its dispatch leaves the
// per-value loop; the scale function itself is the mapper's own.
template <ScaleFn::Kind K>
PieceResult map_piece_as(const ColorMapper& mapper, const double* v, uint16_t* idx, size_t n) {
    ScaleFn scale = mapper.norm;
    scale.kind = K;
    PieceResult r;
    for (size_t i = 0; i < n; ++i) {
        // The per-value chain of conversions is long enough to keep the
        // hardware prefetcher from running far ahead; a software hint two
        // kilobytes out helps (measured about 20% on ten million values).
        if ((i & 7) == 0 && i + 256 < n) __builtin_prefetch(v + i + 256);
        float t;
        if (mapper.normalise_scaled(scale(v[i]), t)) {
            const uint32_t e = ColorMapper::index(t);
            r.highest = std::max(r.highest, e);
            r.any = true;
            idx[i] = static_cast<uint16_t>(e);
        } else {
            idx[i] = MappedColors::kTransparent;
        }
    }
    return r;
}

PieceResult map_piece(const ColorMapper& mapper, const double* v, uint16_t* idx, size_t n) {
    using K = ScaleFn::Kind;
    switch (mapper.norm.kind) {
    case K::Linear: return map_piece_as<K::Linear>(mapper, v, idx, n);
    case K::Log: return map_piece_as<K::Log>(mapper, v, idx, n);
    case K::SymLog: return map_piece_as<K::SymLog>(mapper, v, idx, n);
    case K::Logit: return map_piece_as<K::Logit>(mapper, v, idx, n);
    }
    return map_piece_as<K::Linear>(mapper, v, idx, n);
}

}  // namespace

MappedColors map_colors(const ColorMapper& mapper, std::span<const double> values) {
    MappedColors out;
    const size_t n = values.size();
    out.size = n;
    out.index = std::make_unique_for_overwrite<uint16_t[]>(n);
    advise_huge_pages(out.index.get(), n * sizeof(uint16_t));

    const size_t pieces = (n + kPiece - 1) / kPiece;
    std::vector<PieceResult> results(pieces);
    auto run = [&](size_t p) {
        const size_t begin = p * kPiece, len = std::min(kPiece, n - begin);
        results[p] = map_piece(mapper, values.data() + begin, out.index.get() + begin, len);
    };
    if (pieces <= 1) {
        for (size_t p = 0; p < pieces; ++p) run(p);
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t p = r.begin(); p != r.end(); ++p) run(p);
        });
    }

    // The table is checked once, for the highest entry any value uses: the
    // entries a table can serve form a prefix.
    PieceResult all;
    for (const auto& r : results) {
        all.highest = std::max(all.highest, r.highest);
        all.any = all.any || r.any;
    }
    out.palette.assign(MappedColors::kTransparent + 1, Color{0, 0, 0, 0});
    if (all.any) {
        mapper.entry(all.highest);  // throws when the table is too short
        for (uint32_t e = 0; e <= all.highest; ++e) {
            const uint8_t* p = mapper.entry(e);
            out.palette[e] = Color{p[0], p[1], p[2], p[3]};
        }
    }
    return out;
}

}  // namespace qb::color
