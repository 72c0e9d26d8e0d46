/*
 * Writes each document font as a Type0 composite font under Identity-H, so content streams can
 * name glyphs by their ids. FontSet::get creates one EmbeddedFont per font buffer, decides once
 * whether the face can be embedded, and if so reserves its object number and resource name.
 * EmbeddedFont::use then gathers the glyphs drawn, with their widths and text. FontSet::write must
 * run before Document::finish, because every reserved object needs content: it subsets each
 * embeddable face and emits the font file, descriptor, CID font, ToUnicode stream and the Type0
 * dictionary at the number reserved earlier. Faces marked outlines_only get no objects and no
 * resource entry.
 */
#include "pdf/fonts.hpp"

#include <hb-ot.h>

#include <algorithm>
#include <cmath>

#include "text/subset.hpp"
#include "util/errors.hpp"

namespace qb::pdf {

namespace {

using text::HbBlob;
using text::face_table;
using text::face_table_size;
using text::HbFace;

constexpr hb_tag_t kGlyf = HB_TAG('g', 'l', 'y', 'f');
constexpr hb_tag_t kCff = HB_TAG('C', 'F', 'F', ' ');

// The font program holding only the glyphs drawn, at their original ids.
HbFace subset_face(hb_face_t* face, const EmbeddedFont& f) {
    // Glyph ids are kept so that the ids already written in content streams and in /W still
    // address the same glyphs after subsetting.
    text::Subsetter in(HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    if (!in.ok()) throw SerializeError("cannot allocate a font subset");
    for (const auto& [gid, g] : f.glyphs) in.add_glyph(gid);
    // Layout and math tables serve shaping, which is done: a viewer only draws
    // glyphs by id.
    for (hb_tag_t t : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                       HB_TAG('M', 'A', 'T', 'H'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                       HB_TAG('k', 'e', 'r', 'n'), HB_TAG('D', 'S', 'I', 'G')})
        in.drop_table(t);
    HbFace out = in.run(face);
    if (!out) throw SerializeError("cannot subset font " + f.resource);
    return out;
}

// The PostScript name, reduced to characters every reader accepts in a name.
std::string postscript_name(hb_face_t* face, size_t index) {
    char buf[128];
    unsigned len = sizeof buf;
    // len is the buffer size on entry and is updated by the call; the loop below also stops at a
    // NUL byte.
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf);
    std::string name;
    for (unsigned i = 0; i < len && buf[i]; ++i) {
        const char c = buf[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            name += c;
    }
    // A name with no accepted characters becomes "Font" followed by the font's index, e.g.
    // "Font3".
    if (name.empty()) name = numbered("Font", index);
    // Capped at 56 characters, so with the six-letter tag and "+" the base font name is at most 63
    // characters long.
    return name.substr(0, 56);
}

// Six capital letters naming the subset, from the glyphs it holds.
std::string subset_tag(const EmbeddedFont& f, size_t index) {
    // The index seeds the hash, so fonts whose other inputs match still start from different
    // states.
    uint64_t h = 0xcbf29ce484222325ull ^ index;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
    // The buffer size, face index and glyph ids feed an xor-then-multiply mix; the map iterates by
    // id, so the tag depends on which glyphs are drawn, not on the order they were first used.
    mix(f.font.data ? f.font.data->size() : 0);
    mix(f.font.index);
    for (const auto& [gid, g] : f.glyphs) mix(gid);
    std::string tag;
    // Each letter is the next base-26 digit of the hash, lowest first; e.g. h = 27 gives "BBAAAA".
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + h % 26);
        h /= 26;
    }
    return tag;
}

// True when the CFF table's first Top DICT opens with the ROS operator of a
// CID-keyed font, whose charset maps glyph ids to CIDs: its glyphs could not
// be addressed by glyph id.
// A CID-keyed CFF table (its top dict has ROS) whose charset does not map
// every glyph id to the same CID. Content streams write glyph ids as CIDs,
// so such a face cannot be embedded; CID-keyed faces whose CIDs are their
// glyph ids (the large CJK collections) can.
bool cff_cids_differ_from_gids(hb_face_t* face) {
    HbBlob blob = face_table(face, kCff);
    unsigned n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob.get(), &n));
    if (!p || n < 4) return false;
    size_t pos = p[2];  // header size
    // Skips one INDEX; [first, end) is its first element.
    auto index = [&](size_t& at, size_t& first, size_t& end) -> bool {
        // INDEX layout: a two-byte count, a one-byte offset size, then count+1 offsets; a count of
        // zero has only the two count bytes.
        if (at + 2 > n) return false;
        const size_t count = size_t(p[at]) << 8 | p[at + 1];
        if (count == 0) {
            at += 2;
            first = end = at;
            return true;
        }
        if (at + 3 > n) return false;
        const unsigned size = p[at + 2];
        const size_t offsets = at + 3;
        if (size < 1 || size > 4 || offsets + (count + 1) * size > n) return false;
        auto offset = [&](size_t i) {
            size_t v = 0;
            for (unsigned k = 0; k < size; ++k) v = v << 8 | p[offsets + i * size + k];
            return v;
        };
        // Offsets count from the byte just before the data, so offset 1 is the first data byte;
        // e.g. count 1, size 1 at position 4 puts the offsets at 7 and 8 and base at 8, and an
        // offset(0) of 1 gives first = 9.
        const size_t base = offsets + (count + 1) * size - 1;
        first = base + offset(0);
        end = base + offset(1);
        // at moves past the whole INDEX to the next structure; the checks keep the first element
        // and the next position inside the table.
        at = base + offset(count);
        return first <= end && end <= n && at <= n;
    };
    size_t first = 0, end = 0;
    // The second call overwrites first and end, so they end up bounding the first Top DICT.
    if (!index(pos, first, end) || !index(pos, first, end)) return false;  // names, then top dicts
    bool cid = false;
    long charset = 0;  // 0: the ISOAdobe charset, never a CID-keyed one
    long last = 0;     // the last integer operand read
    // Walks the DICT encoding: operands set last, and each operator takes the latest operand. Only
    // the two-byte operator 12 30 (ROS) and operator 15 (charset) matter here; other operators are
    // stepped over.
    for (size_t i = first; i < end;) {
        const uint8_t b = p[i];
        if (b == 12) {
            if (i + 1 < end && p[i + 1] == 30) cid = true;
            i += 2;
        } else if (b == 15) {
            charset = last;
            ++i;
        } else if (b == 28) {
            if (i + 3 > end) break;
            // Bytes 28 and 29 carry a signed 16-bit and a signed 32-bit integer in the bytes that
            // follow.
            last = static_cast<int16_t>(p[i + 1] << 8 | p[i + 2]);
            i += 3;
        } else if (b == 29) {
            if (i + 5 > end) break;
            last = static_cast<int32_t>(uint32_t(p[i + 1]) << 24 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 8 |
                                        p[i + 4]);
            i += 5;
        } else if (b == 30) {  // a real number: nibbles up to an end nibble
            for (++i; i < end; ++i)
                if ((p[i] & 0x0F) == 0x0F || (p[i] >> 4) == 0x0F) break;
            ++i;
        } else if (b >= 32 && b <= 246) {
            // One-byte operands: 139 encodes 0, 32 encodes -107 and 246 encodes 107.
            last = long(b) - 139;
            ++i;
        } else if (b >= 247 && b <= 250) {
            if (i + 2 > end) break;
            // Two-byte operands: b = 247 with a second byte of 0 gives 108, and b = 250 with 255
            // gives 3*256+255+108 = 1131; the 251..254 range mirrors this as negative values.
            last = (long(b) - 247) * 256 + p[i + 1] + 108;
            i += 2;
        } else if (b >= 251 && b <= 254) {
            if (i + 2 > end) break;
            last = -(long(b) - 251) * 256 - p[i + 1] - 108;
            i += 2;
        } else {
            ++i;  // another operator
        }
    }
    // Without ROS the face is not CID-keyed and is reported as not differing.
    if (!cid) return false;
    // A charset value of 2 or less, or one at or past the end of the table, leaves no charset
    // table to check, so the face is treated as differing.
    if (charset <= 2 || size_t(charset) >= n) return true;
    const size_t glyphs = hb_face_get_glyph_count(face);
    // Glyph 0 is not listed in the charset, so the check starts at glyph 1, reading from the byte
    // after the format.
    size_t at = size_t(charset) + 1, gid = 1;
    const uint8_t format = p[charset];
    auto card16 = [&](size_t k) { return size_t(p[k]) << 8 | p[k + 1]; };
    if (format == 0) {
        // Format 0 lists one two-byte CID per glyph, and each must equal its glyph id: glyph 5
        // needs CID 5.
        for (; gid < glyphs; ++gid, at += 2)
            if (at + 2 > n || card16(at) != gid) return true;
        return false;
    }
    if (format != 1 && format != 2) return true;
    // Formats 1 and 2 hold ranges of a first CID plus a count of further glyphs, one byte wide in
    // format 1 and two in format 2; e.g. a range starting at CID 1 with 9 more covers glyphs 1 to
    // 10, so the next range must start at CID 11.
    const size_t step = format == 1 ? 3 : 4;
    while (gid < glyphs) {
        if (at + step > n) return true;
        const size_t cid0 = card16(at);
        const size_t left = format == 1 ? p[at + 2] : card16(at + 2);
        if (cid0 != gid) return true;
        gid += left + 1;
        at += step;
    }
    return false;
}

// Reads a big-endian signed 16-bit value, the form in which the head table stores its bounding
// box.
int16_t be16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Widths as /W entries: runs of consecutive ids share one array.
std::string width_array(const EmbeddedFont& f) {
    // Consecutive ids share one bracketed list; e.g. glyphs 3, 4 and 7 give "[3 [w3 w4] 7 [w7]]",
    // and an empty glyph map gives "[]".
    std::string w = "[";
    auto it = f.glyphs.begin();
    while (it != f.glyphs.end()) {
        w += std::to_string(it->first);
        w += " [";
        uint32_t next = it->first;
        bool first = true;
        while (it != f.glyphs.end() && it->first == next) {
            if (!first) w += ' ';
            first = false;
            put_num(w, it->second.width);
            ++it;
            ++next;
        }
        w += "] ";
    }
    // Drops the space left after the last run before the closing bracket.
    if (w.size() > 1) w.pop_back();
    w += ']';
    return w;
}

// The CMap uses two-byte codes, matching the glyph ids written under Identity-H; glyphs whose text
// is empty get no entry.
std::string to_unicode_cmap(const EmbeddedFont& f) {
    std::string body =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<uint16_t, const std::u16string*>> entries;
    for (const auto& [gid, g] : f.glyphs)
        if (!g.text.empty()) entries.emplace_back(gid, &g.text);
    // Entries go out in beginbfchar blocks of at most 100; e.g. 250 entries make blocks of 100,
    // 100 and 50.
    for (size_t start = 0; start < entries.size(); start += 100) {
        const size_t end = std::min(entries.size(), start + 100);
        body += std::to_string(end - start);
        body += " beginbfchar\n";
        for (size_t i = start; i < end; ++i) {
            body += '<';
            put_hex16(body, uint16_t(entries[i].first));
            body += "> <";
            // A destination holds at most 512 bytes.
            put_utf16_hex(body, std::u16string_view(*entries[i].second).substr(0, 256));
            body += ">\n";
        }
        body += "endbfchar\n";
    }
    body += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return body;
}

}  // namespace

const EmbeddedFont::Glyph& EmbeddedFont::use(uint16_t gid, std::u16string_view text, bool& agrees) {
    // try_emplace inserts only on first use, so width and text come from the first call, and later
    // calls only compare their text with it.
    auto [it, added] = glyphs.try_emplace(gid);
    if (added) {
        const double adv = hb_font_get_glyph_h_advance(parsed->font.get(), gid);
        // Advances are scaled to thousandths of an em: a 512-unit advance in a 1024-unit em gives
        // 500. A zero upem is taken as 1.
        it->second.width = quantize(adv * 1000.0 / std::max(1u, parsed->upem));
        it->second.text = text;
        agrees = true;
    } else {
        agrees = it->second.text == text;
    }
    return it->second;
}

EmbeddedFont& FontSet::get(const FontData& font) {
    // Fonts are keyed by the address of their shared data buffer, so each later FontData with the
    // same buffer returns the same EmbeddedFont.
    const void* key = font.data.get();
    if (auto it = by_buffer_.find(key); it != by_buffer_.end()) return *it->second;
    auto parsed = text::parse_font(font);
    if (!font.data || !parsed || !parsed->valid) throw InternalError("invalid font data");
    auto f = std::make_unique<EmbeddedFont>();
    f->font = font;
    hb_face_t* face = parsed->face.get();
    // Embeddable only with TrueType outlines, or with CFF outlines whose CIDs equal their glyph
    // ids; any other face is drawn as shapes.
    f->outlines_only =
        face_table_size(face, kGlyf) == 0 && (face_table_size(face, kCff) == 0 || cff_cids_differ_from_gids(face));
    f->parsed = std::move(parsed);
    // The reference stays valid after the unique_ptr moves into fonts_, because the EmbeddedFont
    // itself lives on the heap.
    EmbeddedFont& ref = *f;
    fonts_.push_back(std::move(f));
    by_buffer_.emplace(key, &ref);
    if (!ref.outlines_only) {
        // The number is reserved now so that resources() and page content can refer to the font
        // before write() fills it; names count only embedded fonts, so F0, F1 and so on have no
        // gaps.
        ref.object = doc_.reserve();
        ref.resource = numbered("F", embedded_++);
    }
    return ref;
}

// Lists embedded fonts in creation order, separated by single spaces; the result is empty when
// there are none.
std::string FontSet::resources() const {
    std::string out;
    for (const auto& f : fonts_) {
        if (f->outlines_only) continue;
        if (!out.empty()) out += ' ';
        put_name(out, f->resource);
        out += ' ';
        out += std::to_string(f->object);
        out += " 0 R";
    }
    return out;
}

void FontSet::write() {
    for (size_t index = 0; index < fonts_.size(); ++index) {
        EmbeddedFont& f = *fonts_[index];
        if (f.outlines_only) continue;
        hb_face_t* face = f.parsed->face.get();
        // A glyf table means TrueType: the whole subset face becomes a FontFile2 with /Length1;
        // otherwise only the CFF table is embedded, as a FontFile3 of subtype CIDFontType0C.
        const bool truetype = face_table_size(face, kGlyf) > 0;
        HbFace sub = subset_face(face, f);
        HbBlob program = truetype ? HbBlob(hb_face_reference_blob(sub.get())) : face_table(sub.get(), kCff);
        unsigned len = 0;
        const char* data = hb_blob_get_data(program.get(), &len);
        if (!data || len == 0) throw SerializeError("empty font subset for " + postscript_name(face, index));

        const std::string base = subset_tag(f, index) + "+" + postscript_name(face, index);
        // k converts font units to thousandths of an em, the unit of /W and of the descriptor.
        const double k = 1000.0 / std::max(1u, f.parsed->upem);

        const uint32_t file_obj = doc_.reserve();
        std::string file_dict = truetype ? " /Length1 " + std::to_string(len) : " /Subtype /CIDFontType0C";
        doc_.set_stream(file_obj, file_dict, reinterpret_cast<const uint8_t*>(data), len);

        // Bounding box from the head table, vertical metrics from the font.
        double bbox[4] = {0, 0, 1000, 1000};
        {
            HbBlob head = face_table(face, HB_TAG('h', 'e', 'a', 'd'));
            unsigned hl = 0;
            const auto* hp = reinterpret_cast<const uint8_t*>(hb_blob_get_data(head.get(), &hl));
            // xMin, yMin, xMax and yMax lie at bytes 36 to 43 of the head table, hence the 44-byte
            // minimum; a shorter or missing table leaves the 0 0 1000 1000 box.
            if (hp && hl >= 44)
                for (int i = 0; i < 4; ++i) bbox[i] = be16(hp + 36 + 2 * i) * k;
        }
        hb_font_extents_t ext{};
        hb_font_get_h_extents(f.parsed->font.get(), &ext);
        hb_position_t cap = 0;
        // A missing or non-positive cap height falls back to the ascender.
        if (!hb_ot_metrics_get_position(f.parsed->font.get(), HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) || cap <= 0)
            cap = ext.ascender;

        const uint32_t desc_obj = doc_.reserve();
        std::string d = "<</Type /FontDescriptor /FontName ";
        put_name(d, base);
        d += " /Flags 4 /FontBBox [";
        for (int i = 0; i < 4; ++i) {
            if (i) d += ' ';
            put_num(d, std::round(bbox[i]));
        }
        d += "] /ItalicAngle 0 /Ascent ";
        put_num(d, std::round(ext.ascender * k));
        d += " /Descent ";
        put_num(d, std::round(ext.descender * k));
        d += " /CapHeight ";
        put_num(d, std::round(cap * k));
        // The flags, italic angle and stem width are fixed values, not read from the face.
        d += " /StemV 80 ";
        d += truetype ? "/FontFile2 " : "/FontFile3 ";
        d += std::to_string(file_obj);
        d += " 0 R>>";
        doc_.set(desc_obj, std::move(d));

        const uint32_t cid_obj = doc_.reserve();
        std::string c = "<</Type /Font /Subtype ";
        c += truetype ? "/CIDFontType2" : "/CIDFontType0";
        c += " /BaseFont ";
        put_name(c, base);
        c += " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> /FontDescriptor ";
        c += std::to_string(desc_obj);
        c += " 0 R /W ";
        c += width_array(f);
        // CIDToGIDMap is given only for TrueType; for CFF the CIDs must already equal the glyph
        // ids, which get() required before embedding.
        if (truetype) c += " /CIDToGIDMap /Identity";
        c += ">>";
        doc_.set(cid_obj, std::move(c));

        const uint32_t cmap_obj = doc_.reserve();
        doc_.set_stream(cmap_obj, "", to_unicode_cmap(f));

        std::string t = "<</Type /Font /Subtype /Type0 /BaseFont ";
        put_name(t, base);
        t += " /Encoding /Identity-H /DescendantFonts [";
        t += std::to_string(cid_obj);
        t += " 0 R] /ToUnicode ";
        t += std::to_string(cmap_obj);
        t += " 0 R>>";
        // Fills the object reserved in get(), which the page resources already point to.
        doc_.set(f.object, std::move(t));
    }
}

}  // namespace qb::pdf
