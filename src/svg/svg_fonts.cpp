#include "svg/svg_fonts.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <string_view>

#include "scene/walk.hpp"
#include "text/face.hpp"
#include "text/shape.hpp"
#include "text/subset.hpp"
#include "util/base64.hpp"

namespace qb::svg {

namespace {

void sort_distinct(std::vector<uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string base64_of(const uint8_t* data, size_t len) {
    std::string out;
    append_base64(out, data, len);
    return out;
}

// FreeType's automatic hinter, which browsers on Linux and Android apply to
// TrueType text at small sizes, fits the glyphs of each script to heights and
// stem widths it measures on reference letters of the face: the tops of
// T H E Z O C Q S, the x-height of u v x z o e s c, and so on. A subset
// without them is hinted to other heights (capitals one pixel taller at
// 9 px). So a TrueType face whose text holds characters of one of these
// scripts keeps that script's reference letters, where the face has them.
struct HintingReference {
    uint32_t first, last;  // the code points that make the hinter measure this script
    std::u32string_view letters;
};
constexpr HintingReference kHintingReferences[] = {
    {0x0020, 0x024F, U"THEZOCQSLUfijkdbhuvxzoescnrpqgjyoO0"},  // Latin, with ASCII punctuation and digits
    {0x0370, 0x03FF, U"\u0393\u0392\u0395\u0396\u0398\u039f\u03a9\u0394\u039e\u03b2\u03b8\u03b4\u03b6\u03bb\u03be"
                     U"\u03b1\u03b5\u03b9\u03bf\u03c0\u03c3\u03c4\u03c9\u03b3\u03b7\u03bc\u03c1\u03c6\u03c7\u03c8"},  // Greek
    {0x0400, 0x052F, U"\u0411\u0412\u0415\u041f\u0417\u041e\u0421\u042d\u0428\u0445\u043f\u043d\u0448\u0435\u0437"
                     U"\u043e\u0441\u0440\u0443\u0444"},  // Cyrillic
    {0x2070, 0x207F, U"\u2070\u00b3\u2075\u2077\u1d40\u1d34\u1d31\u1d3c\u00b9\u00b2\u1d38\u1d41\u1d47\u1d48\u1d4f"
                     U"\u02b0\u02b2\u1da0\u2071\u1d49\u1d52\u02b3\u02e2\u02e3\u1d9c\u1dbb\u1d56\u02b8\u1d4d"},  // superscripts
    {0x2080, 0x209C, U"\u2080\u2083\u2085\u2087\u2088\u2081\u2082\u1d62\u2c7c\u2095\u2096\u2097\u2090"
                     U"\u2091\u2092\u2093\u2099\u209b\u1d65\u1d64\u1d63\u1d66\u1d67\u1d68\u1d69\u209a"},  // subscripts
};

bool uses_script(const std::vector<uint32_t>& unicodes, const HintingReference& r) {
    auto it = std::lower_bound(unicodes.begin(), unicodes.end(), r.first);
    return it != unicodes.end() && *it <= r.last;
}

// The subset as a font file; empty when HarfBuzz cannot make it.
std::string subset_file(const FontData& font, const std::vector<uint32_t>& unicodes,
                        const std::vector<uint32_t>& glyphs) {
    auto parsed = text::parse_font(font);
    if (!parsed->valid) return {};
    // Glyph ids are renumbered: the document addresses glyphs by character
    // only. The .notdef outline stays, as a run may draw it. Hints stay too:
    // rasterizers apply them to small text (FreeType hints CFF outlines with
    // them even at its light setting), so dropping them would move pixels.
    text::Subsetter in(HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    if (!in.ok()) return {};
    for (uint32_t cp : unicodes) in.add_unicode(cp);
    if (text::face_table_size(parsed->face.get(), HB_TAG('g', 'l', 'y', 'f')) > 0) {
        for (const HintingReference& r : kHintingReferences)
            if (uses_script(unicodes, r))
                for (char32_t cp : r.letters) in.add_unicode(cp);
    }
    for (uint32_t g : glyphs) in.add_glyph(g);
    // Tables a browser does not read when it draws text.
    for (hb_tag_t t : {HB_TAG('M', 'A', 'T', 'H'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                       HB_TAG('D', 'S', 'I', 'G')})
        in.drop_table(t);
    text::HbFace sub = in.run(parsed->face.get());
    if (!sub) return {};
    text::HbBlob blob(hb_face_reference_blob(sub.get()));
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob.get(), &len);
    if (!data || len == 0) return {};
    return base64_of(reinterpret_cast<const uint8_t*>(data), len);
}

struct CachedSubset {
    text::FontBytes bytes;  // held, so that the buffer's address names this face while cached
    uint32_t index = 0;
    std::vector<uint32_t> unicodes, glyphs;
    std::shared_ptr<const std::string> file;
};

constexpr size_t kMaxCachedSubsets = 32;

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
std::list<CachedSubset>& cache() {
    static auto* c = new std::list<CachedSubset>();  // lives for the process; most recent first
    return *c;
}

}  // namespace

std::shared_ptr<const std::string> embedded_face(const FontData& font, const std::vector<uint32_t>& unicodes,
                                                 const std::vector<uint32_t>& glyphs) {
    auto matches = [&](const CachedSubset& c) {
        return c.bytes == font.data && c.index == font.index && c.glyphs == glyphs && c.unicodes == unicodes;
    };
    {
        std::lock_guard lock(cache_mutex());
        auto& c = cache();
        if (auto it = std::find_if(c.begin(), c.end(), matches); it != c.end()) {
            c.splice(c.begin(), c, it);
            return it->file;
        }
    }
    // Subset outside the lock; a racing subset of the same face makes the same bytes.
    std::string file = subset_file(font, unicodes, glyphs);
    if (file.empty() && font.data) file = base64_of(font.data->data(), font.data->size());
    auto shared = std::make_shared<const std::string>(std::move(file));
    std::lock_guard lock(cache_mutex());
    auto& c = cache();
    if (auto it = std::find_if(c.begin(), c.end(), matches); it != c.end()) return it->file;
    c.push_front(CachedSubset{font.data, font.index, unicodes, glyphs, shared});
    if (c.size() > kMaxCachedSubsets) c.pop_back();
    return shared;
}

void FontTable::collect(const std::vector<Node>& nodes) {
    // A walk with the open groups on the heap: the deepest nest a scene may
    // hold costs no stack here.
    walk_leaves(nodes, Transform{}, [this](const Node& n, const Transform&) {
        if (const auto* t = std::get_if<TextNode>(&n))
            for (const GlyphRun& run : t->runs) add(run);
    });
    for (Face& f : faces_) {
        sort_distinct(f.unicodes);
        sort_distinct(f.glyphs);
    }
}

void FontTable::add(const GlyphRun& run) {
    if (!run.font.data) return;
    auto [it, added] = by_face_.try_emplace({run.font.data.get(), run.font.index}, faces_.size());
    if (added) faces_.push_back(Face{run.font, "QuorbaneFont" + std::to_string(faces_.size()), {}, {}});
    Face& f = faces_[it->second];
    for (const text::DecodedChar& c : text::decode_utf8(run.text)) f.unicodes.push_back(c.cp);
    for (const PositionedGlyph& g : run.glyphs) f.glyphs.push_back(g.glyph_id);
}

const std::string* FontTable::family(const FontData& font) const {
    auto it = by_face_.find({font.data.get(), font.index});
    return it == by_face_.end() ? nullptr : &faces_[it->second].name;
}

std::string FontTable::style() const {
    std::string style;
    for (const Face& f : faces_) {
        const auto file = embedded_face(f.font, f.unicodes, f.glyphs);
        style += "@font-face{font-family:'";
        style += f.name;
        style += "';src:url(data:font/ttf;base64,";
        style += *file;
        style += ") format('truetype');}\n";
    }
    return style;
}

}  // namespace qb::svg
