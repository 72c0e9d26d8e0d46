/*
 * Checks that a font's table directory fits inside its bytes, then builds immutable HarfBuzz face
 * and font objects over a shared buffer. parse_font caches results in a mutex-guarded map keyed by
 * the buffer's address and the face index. A miss is parsed outside the lock and then inserted; if
 * two threads parse the same face at once, whichever inserts first wins and both callers get that
 * copy.
 */
#include "text/face.hpp"

#include "text/cmap.hpp"

#include <mutex>
#include <unordered_map>

namespace qb::text {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool known_sfnt_tag(uint32_t tag) {
    return tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */;
}

// Every table record of the directory at `offset` must lie inside the file.
bool directory_is_sound(std::span<const uint8_t> b, uint64_t offset) {
    // The 64-bit offset keeps offset + 12 from wrapping.
    if (offset + 12 > b.size()) return false;
    const uint8_t* p = b.data() + offset;
    if (!known_sfnt_tag(be32(p))) return false;
    const uint16_t num_tables = be16(p + 4);
    if (num_tables == 0) return false;
    // The whole record array must fit before any record in it is read.
    if (offset + 12 + uint64_t{num_tables} * 16 > b.size()) return false;
    for (uint16_t i = 0; i < num_tables; ++i) {
        const uint8_t* rec = p + 12 + size_t{i} * 16;
        // Each table's offset and length are 32-bit, and summing them in 64 bits stops a huge
        // length from wrapping past the check.
        const uint64_t toff = be32(rec + 8), tlen = be32(rec + 12);
        if (toff + tlen > b.size()) return false;
    }
    return true;
}

struct CacheEntry {
    // Holding the buffer keeps its address, which is the map key, from being freed and reused by
    // another buffer while the entry lives.
    FontBytes keep;
    std::vector<std::pair<uint32_t, std::shared_ptr<const ParsedFont>>> faces;
};

constexpr size_t kMaxCachedBuffers = 64;

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<const void*, CacheEntry>& cache() {
    static auto* c = new std::unordered_map<const void*, CacheEntry>();  // lives for the process
    return *c;
}

std::shared_ptr<const ParsedFont> parse_uncached(const FontBytes& bytes, uint32_t index) {
    auto pf = std::make_shared<ParsedFont>();
    pf->bytes = bytes;
    // Null bytes give an empty span, which sfnt_is_sound rejects, so the face stays invalid.
    const std::span<const uint8_t> data = bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>();
    pf->blob = make_blob(bytes);
    pf->face = HbFace(hb_face_create(pf->blob.get(), index));
    pf->font = HbFont(hb_font_create(pf->face.get()));
    if (sfnt_is_sound(data, index) && hb_face_get_glyph_count(pf->face.get()) > 0) {
        pf->valid = true;
        pf->upem = hb_face_get_upem(pf->face.get());
        // A zero units-per-em becomes 1000, so neither the font scale nor the size-to-unit ratio
        // is ever zero.
        if (pf->upem == 0) pf->upem = 1000;
        pf->cmap = HbBlob(hb_face_reference_table(pf->face.get(), HB_TAG('c', 'm', 'a', 'p')));
        pf->has_cmap = hb_blob_get_length(pf->cmap.get()) > 0;
    }
    // This runs for invalid faces too, which keep the default 1000.
    hb_font_set_scale(pf->font.get(), static_cast<int>(pf->upem), static_cast<int>(pf->upem));
    hb_face_make_immutable(pf->face.get());
    hb_font_make_immutable(pf->font.get());
    return pf;
}

}  // namespace

HbBlob make_blob(const FontBytes& bytes) {
    if (!bytes || bytes->empty()) return HbBlob(hb_blob_get_empty());
    // A heap copy of the shared pointer is passed as user data, and the destroy callback deletes
    // it, so the bytes outlive every blob over them.
    auto* keep = new FontBytes(bytes);
    return HbBlob(hb_blob_create(reinterpret_cast<const char*>(bytes->data()),
                                 static_cast<unsigned>(bytes->size()), HB_MEMORY_MODE_READONLY, keep,
                                 [](void* p) { delete static_cast<FontBytes*>(p); }));
}

HbBlob face_table(hb_face_t* face, hb_tag_t tag) { return HbBlob(hb_face_reference_table(face, tag)); }

size_t face_table_size(hb_face_t* face, hb_tag_t tag) { return hb_blob_get_length(face_table(face, tag).get()); }

bool sfnt_is_sound(std::span<const uint8_t> b, uint32_t index) {
    // Table offsets are 32-bit and the blob length is unsigned, so larger buffers are refused.
    if (b.size() < 12 || b.size() > 0xFFFFFFFFu) return false;
    const uint32_t tag = be32(b.data());
    if (tag == 0x74746366u /* ttcf */) {
        const uint32_t num_fonts = be32(b.data() + 8);
        // The index must name an existing face, and its 4-byte offset entry must lie in the file:
        // index 2 needs bytes 20 to 23.
        if (index >= num_fonts || 12 + uint64_t{index} * 4 + 4 > b.size()) return false;
        return directory_is_sound(b, be32(b.data() + 12 + size_t{index} * 4));
    }
    return index == 0 && directory_is_sound(b, 0);
}

bool ParsedFont::covers(uint32_t cp) const {
    if (!valid || !has_cmap) return false;
    unsigned len = 0;
    const char* data = hb_blob_get_data(cmap.get(), &len);
    return cmap_lookup({reinterpret_cast<const uint8_t*>(data), len}, cp) != 0;
}

std::shared_ptr<const ParsedFont> parse_font(const FontBytes& bytes, uint32_t index) {
    // A null buffer has no identity to key on, so it is parsed each time and yields an invalid
    // face.
    if (!bytes) return parse_uncached(bytes, index);
    const void* key = bytes.get();
    {
        std::lock_guard lock(cache_mutex());
        auto it = cache().find(key);
        if (it != cache().end())
            for (const auto& [i, pf] : it->second.faces)
                if (i == index) return pf;
    }
    // Parse outside the lock: a miss costs a table directory walk only, as
    // HarfBuzz loads tables lazily. A racing parse of the same face is harmless.
    auto pf = parse_uncached(bytes, index);
    std::lock_guard lock(cache_mutex());
    auto& c = cache();
    auto it = c.find(key);
    if (it == c.end()) {
        // The whole map is dropped at once; faces already handed out stay alive through their own
        // shared pointers.
        if (c.size() >= kMaxCachedBuffers) c.clear();
        it = c.emplace(key, CacheEntry{bytes, {}}).first;
    }
    // Another thread may have inserted this face while this one parsed; returning its copy makes
    // all callers share one.
    for (const auto& [i, existing] : it->second.faces)
        if (i == index) return existing;
    it->second.faces.emplace_back(index, pf);
    return pf;
}

}  // namespace qb::text
