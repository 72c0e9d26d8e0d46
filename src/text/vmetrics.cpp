/*
 * Reads a face's vertical metrics from its head, hhea, OS/2 and post tables in font units, then
 * scales them to points with y pointing down. compute_raw chooses ascender, descender and gap from
 * OS/2 or hhea, and uses default decoration metrics when a table is absent. font_vmetrics memoises
 * those raw values per font buffer under one mutex and scales them on each call.
 */
#include "text/vmetrics.hpp"

#include <mutex>
#include <unordered_map>

#include "text/face.hpp"
#include "util/errors.hpp"

namespace qb::text {

namespace {

// A table's bytes with bounds-checked big-endian reads; reads past the end give 0.
struct Table {
    HbBlob blob;
    const uint8_t* data = nullptr;
    unsigned len = 0;

    Table(hb_face_t* face, hb_tag_t tag) : blob(hb_face_reference_table(face, tag)) {
        data = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob.get(), &len));
    }
    bool present() const { return len > 0; }
    // Widened to 64 bits so that off + size cannot wrap around and pass the check.
    bool has(unsigned off, unsigned size) const { return uint64_t{off} + size <= len; }
    uint16_t u16(unsigned off) const { return has(off, 2) ? static_cast<uint16_t>((data[off] << 8) | data[off + 1]) : 0; }
    int16_t i16(unsigned off) const { return static_cast<int16_t>(u16(off)); }
};

RawVMetrics compute_raw(const ParsedFont& pf) {
    hb_face_t* face = pf.face.get();
    Table head(face, HB_TAG('h', 'e', 'a', 'd'));
    Table hhea(face, HB_TAG('h', 'h', 'e', 'a'));
    Table os2(face, HB_TAG('O', 'S', '/', '2'));
    Table post(face, HB_TAG('p', 'o', 's', 't'));

    RawVMetrics m;
    const uint16_t upem = head.u16(18);
    // A zero or unreadable value in head falls back to the parser's upem.
    m.units_per_em = upem ? static_cast<float>(upem) : static_cast<float>(pf.upem);

    const bool has_os2 = os2.present();
    const float typo_asc = os2.i16(68), typo_desc = os2.i16(70), typo_gap = os2.i16(72);
    const float win_asc = os2.u16(74), win_desc = os2.u16(76);
    // The OS/2 typographic values win only when that table's first word is at least 4 and bit 7 of
    // its word at offset 62 is set.
    const bool use_typo = has_os2 && os2.u16(0) >= 4 && (os2.u16(62) & (1u << 7));

    const float h_asc = hhea.i16(4), h_desc = hhea.i16(6), h_gap = hhea.i16(8);
    if (use_typo) {
        m.ascender = typo_asc;
        m.descender = typo_desc;
        m.line_gap = typo_gap;
    } else {
        m.ascender = h_asc;
        // A zero hhea value is filled from OS/2: the typographic value if it is nonzero, else the
        // Windows value. The Windows descent is stored positive, so it is negated.
        if (h_asc == 0 && has_os2) m.ascender = typo_asc != 0 ? typo_asc : win_asc;
        m.descender = h_desc;
        if (h_desc == 0 && has_os2) m.descender = typo_desc != 0 ? typo_desc : -win_desc;
        m.line_gap = h_gap;
        // Example: an hhea descender of 0 with both typographic values 0 gives a line gap of 0,
        // not the typographic gap.
        if ((h_asc == 0 || h_desc == 0) && has_os2)
            m.line_gap = (typo_asc != 0 || typo_desc != 0) ? typo_gap : 0;
    }

    if (post.present()) {
        m.underline_position = post.i16(8);
        m.underline_thickness = post.i16(10);
    } else {
        // Example: with 2048 units per em, the defaults are a position of -204.8 units and a
        // thickness of 102.4 units.
        m.underline_position = -0.1f * m.units_per_em;
        m.underline_thickness = 0.05f * m.units_per_em;
    }
    if (has_os2) {
        m.strikeout_thickness = os2.i16(26);
        m.strikeout_position = os2.i16(28);
    } else {
        m.strikeout_position = 0.25f * m.units_per_em;
        m.strikeout_thickness = 0.05f * m.units_per_em;
    }
    // Variable faces are used at their default instance, where metric
    // variations (MVAR) are zero, so nothing is added here.
    return m;
}

struct Entry {
    FontBytes keep;  // the key's buffer cannot be freed and its address reused
    RawVMetrics raw;
};

constexpr size_t kMaxEntries = 64;

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<const void*, Entry>& cache() {
    // Allocated with new and never destroyed, so the map is still usable during static
    // destruction.
    static auto* c = new std::unordered_map<const void*, Entry>();
    return *c;
}

}  // namespace

VMetrics font_vmetrics(const FontData& font, float size) {
    std::lock_guard lock(cache_mutex());
    auto& c = cache();
    const void* key = font.data.get();
    auto it = c.find(key);
    if (it == c.end()) {
        // When the map is full, the whole map is dropped rather than a single entry evicted.
        if (c.size() >= kMaxEntries) c.clear();
        auto pf = parse_font(font);
        if (!pf->valid) throw InternalError("invalid font data");
        it = c.emplace(key, Entry{font.data, compute_raw(*pf)}).first;
    }
    const RawVMetrics& r = it->second.raw;
    // Example: size 10 on a 1000-unit em gives s = 0.01, so a descender of -200 units becomes a
    // descent of 2 points, positive below the baseline.
    const float s = size / r.units_per_em;
    VMetrics v;
    v.ascent = r.ascender * s;
    v.descent = -(r.descender * s);
    v.line_gap = r.line_gap * s;
    v.underline_offset = -(r.underline_position * s);
    v.underline_thickness = r.underline_thickness * s;
    v.strikeout_offset = -(r.strikeout_position * s);
    v.strikeout_thickness = r.strikeout_thickness * s;
    return v;
}

}  // namespace qb::text
