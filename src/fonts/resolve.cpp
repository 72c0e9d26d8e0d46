/*
 * Picks the font data for text and math: a process-wide preferred sans-serif list is tried against
 * the host per bold/italic style, with the built-in Liberation Sans faces as the last resort. Each
 * style's result is cached until the list is replaced. The math font set chooses between two
 * built-in math faces, and a fallback chain of common symbol and CJK families is built once.
 * host_fallback memoises per-character coverage queries by script. All mutable state sits in one
 * leaked State object behind three mutexes, taken only in the order noted on State.
 */
#include "fonts/resolve.hpp"

#include <hb.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "fonts/builtin.hpp"
#include "fonts/font_db.hpp"
#include "text/face.hpp"
#include "util/errors.hpp"
#include "util/quote.hpp"

namespace qb::fonts {

namespace {

// Lock order: BODY_CACHE may be held while SANS_SERIF is taken, never the
// reverse; MATH_FONTSET is only ever held alone.
struct State {
    std::mutex sans_serif_mutex;
    // nullopt means "use default_sans_serif()"; set_sans_serif stores nullopt for an empty list,
    // so the stored list is never empty.
    std::optional<std::vector<std::string>> sans_serif;
    std::mutex body_cache_mutex;
    // Created lazily by its readers and reset to nullopt whenever the family list changes, so the
    // next lookup re-resolves against the new list.
    std::optional<std::map<FaceStyle, ResolvedFace>> body_cache;
    std::mutex math_fontset_mutex;
    MathFontset math_fontset = MathFontset::Sans;
};

State& state() {
    static auto* s = new State();  // lives for the process
    return *s;
}

std::vector<std::string> family_list() {
    State& s = state();
    std::lock_guard lock(s.sans_serif_mutex);
    // Returns a copy so callers can iterate it after the lock is released.
    return s.sans_serif ? *s.sans_serif : default_sans_serif();
}

}  // namespace

std::vector<std::string> default_sans_serif() { return {"Arial", "Helvetica", "Liberation Sans"}; }

std::vector<std::string> get_sans_serif() { return family_list(); }

void set_sans_serif(std::vector<std::string> families) {
    State& s = state();
    {
        std::lock_guard lock(s.sans_serif_mutex);
        if (families.empty())
            s.sans_serif.reset();
        else
            s.sans_serif = std::move(families);
    }
    // The sans-serif lock is released before this one is taken, which keeps the lock order.
    // Resetting the cache forces resolve_body and body_faces to resolve again.
    std::lock_guard lock(s.body_cache_mutex);
    s.body_cache.reset();
}

MathFontset get_math_fontset() {
    State& s = state();
    std::lock_guard lock(s.math_fontset_mutex);
    return s.math_fontset;
}

void set_math_fontset(MathFontset set) {
    State& s = state();
    std::lock_guard lock(s.math_fontset_mutex);
    s.math_fontset = set;
}

void set_math_fontset(const std::string& name) {
    if (name == "sans")
        set_math_fontset(MathFontset::Sans);
    else if (name == "stix")
        set_math_fontset(MathFontset::Stix);
    else
        throw ValueError("unknown mathtext fontset " + quoted_debug(name) + "; expected 'sans' or 'stix'");
}

const char* math_fontset_name(MathFontset set) { return set == MathFontset::Stix ? "stix" : "sans"; }

// Families are tried in order and the first usable face wins. With the default list and no Arial
// on the host, Helvetica is tried next, then Liberation Sans. Bold asks for CSS weight 700,
// everything else for 400.
ResolvedFace resolve_from_host(const std::vector<std::string>& families, bool bold, bool italic) {
    for (const std::string& name : families) {
        if (auto f = query_face(name, bold ? 700 : 400, italic))
            return ResolvedFace{std::move(f->family), std::move(f->postscript_name), std::move(f->font)};
    }
    return ResolvedFace{"Liberation Sans", liberation_postscript_name(bold, italic), liberation_font(bold, italic)};
}

ResolvedFace resolve_body(bool bold, bool italic) {
    State& s = state();
    std::lock_guard lock(s.body_cache_mutex);
    if (!s.body_cache) s.body_cache.emplace();
    const FaceStyle key{bold, italic};
    auto it = s.body_cache->find(key);
    if (it != s.body_cache->end()) return it->second;
    // family_list takes the sans-serif lock while the body-cache lock is held, the permitted
    // direction.
    ResolvedFace r = resolve_from_host(family_list(), bold, italic);
    s.body_cache->emplace(key, r);
    return r;
}

std::array<FontData, 4> body_faces() {
    State& s = state();
    std::lock_guard lock(s.body_cache_mutex);
    if (!s.body_cache) s.body_cache.emplace();
    // Same order as the returned array: regular, bold, italic, bold italic.
    static constexpr FaceStyle kOrder[4] = {{false, false}, {true, false}, {false, true}, {true, true}};
    auto& cache = *s.body_cache;
    bool complete = true;
    for (const FaceStyle& st : kOrder) complete = complete && cache.count(st);
    // The family list is read once, and only when some style is missing, so a fully cached call
    // never touches the sans-serif lock.
    if (!complete) {
        const std::vector<std::string> families = family_list();
        for (const FaceStyle& st : kOrder)
            if (!cache.count(st)) cache.emplace(st, resolve_from_host(families, st.bold, st.italic));
    }
    // at() finds every key here because all four styles were filled just above.
    return {cache.at(kOrder[0]).font, cache.at(kOrder[1]).font, cache.at(kOrder[2]).font, cache.at(kOrder[3]).font};
}

FontData math_font() { return get_math_fontset() == MathFontset::Stix ? stix_math_font() : fira_math_font(); }

const std::vector<FontData>& fallback_faces() {
    // Built on the first call only. Slot 0 holds whichever math face the fontset selected at that
    // moment, and later set_math_fontset calls leave this chain as it is.
    static const std::vector<FontData>* chain = [] {
        auto* v = new std::vector<FontData>();
        v->push_back(math_font());
        static const char* const kFamilies[] = {
            "DejaVu Sans", "Noto Sans Symbols 2", "Noto Sans Symbols", "Noto Sans Math", "Segoe UI Symbol",
            "Symbola", "FreeSerif", "Noto Sans CJK JP", "Noto Sans", "Arial Unicode MS"};
        // Families the host lacks are skipped, so the chain holds between 1 and 11 faces.
        for (const char* family : kFamilies)
            if (auto f = query_face(family, 400, false)) v->push_back(std::move(f->font));
        return v;
    }();
    return *chain;
}

const std::vector<FontData>& text_fallback_chain() {
    static const std::vector<FontData>* chain = [] {
        const std::vector<FontData>& all = fallback_faces();
        // Rotates the math face to the end. For example, [math, DejaVu Sans, Symbola] becomes
        // [DejaVu Sans, Symbola, math]. front() is always present because math_font() is pushed
        // unconditionally.
        auto* v = new std::vector<FontData>(all.begin() + 1, all.end());
        v->push_back(all.front());
        return v;
    }();
    return *chain;
}

namespace {

// The language fontconfig ranks faces for, by script: the script's
// principal language; emoji by the emoji presentation tag.
std::string script_language(uint32_t script) {
    // Unlisted scripts yield an empty tag, so query_coverage ranks faces without a language.
    switch (script) {
    case HB_TAG('A', 'r', 'a', 'b'): return "ar";
    case HB_TAG('H', 'e', 'b', 'r'): return "he";
    case HB_TAG('D', 'e', 'v', 'a'): return "hi";
    case HB_TAG('B', 'e', 'n', 'g'): return "bn";
    case HB_TAG('T', 'a', 'm', 'l'): return "ta";
    case HB_TAG('T', 'e', 'l', 'u'): return "te";
    case HB_TAG('G', 'u', 'j', 'r'): return "gu";
    case HB_TAG('G', 'u', 'r', 'u'): return "pa";
    case HB_TAG('K', 'n', 'd', 'a'): return "kn";
    case HB_TAG('M', 'l', 'y', 'm'): return "ml";
    case HB_TAG('T', 'h', 'a', 'i'): return "th";
    case HB_TAG('H', 'i', 'r', 'a'): case HB_TAG('K', 'a', 'n', 'a'): return "ja";
    case HB_TAG('H', 'a', 'n', 'g'): return "ko";
    case HB_TAG('H', 'a', 'n', 'i'): return "zh-cn";
    case HB_TAG('G', 'r', 'e', 'k'): return "el";
    case HB_TAG('C', 'y', 'r', 'l'): return "ru";
    case HB_TAG('Z', 's', 'y', 'e'): return "und-zsye";
    default: return "";
    }
}

}  // namespace

std::optional<FontData> host_fallback(uint32_t script, uint32_t cp) {
    static auto* mutex = new std::mutex();
    static auto* cache = new std::map<std::pair<uint32_t, uint32_t>, std::optional<FontData>>();
    // Keyed by script as well as character, so the same character may resolve to different faces
    // in different scripts.
    const std::pair key{script, cp};
    {
        std::lock_guard lock(*mutex);
        auto it = cache->find(key);
        // Misses are cached too, as nullopt, so a character no host face has is only searched for
        // once per script.
        if (it != cache->end()) return it->second;
    }
    // A face already found for the script that has the character serves
    // before the host is asked again: one face per script where one will do,
    // and text of many distinct ideographs costs one host query, not one
    // per character.
    static auto* by_script = new std::map<uint32_t, std::vector<FontData>>();
    // Copied under the lock so the coverage checks and the host query below run without it. Two
    // threads may therefore query the same key at once; emplace keeps whichever result lands
    // first.
    std::vector<FontData> known;
    {
        std::lock_guard lock(*mutex);
        if (auto it = by_script->find(script); it != by_script->end()) known = it->second;
    }
    std::optional<FontData> found;
    for (const FontData& f : known)
        if (text::parse_font(f)->covers(cp)) {
            found = f;
            break;
        }
    if (!found)
        if (auto f = query_coverage(cp, script_language(script))) found = std::move(f->font);
    std::lock_guard lock(*mutex);
    // Bounded: a label of many distinct rare characters must not grow the
    // process without end; the faces themselves stay cached by file.
    if (cache->size() >= 65536) cache->clear();
    cache->emplace(key, found);
    if (found) {
        auto& list = (*by_script)[script];
        // Faces are compared by data pointer and face index. At most 8 distinct faces are
        // remembered per script, and later finds beyond that are not added.
        const bool listed = std::any_of(list.begin(), list.end(), [&](const FontData& f) {
            return f.data == found->data && f.index == found->index;
        });
        if (!listed && list.size() < 8) list.push_back(*found);
    }
    return found;
}

// Plain case-sensitive substring tests: "semibold" counts as bold and "boldest" too, but "Bold"
// does not.
bool selector_bold(const std::string& selector) { return selector.find("bold") != std::string::npos; }
bool selector_italic(const std::string& selector) {
    return selector.find("italic") != std::string::npos || selector.find("oblique") != std::string::npos;
}

FontData font_for_kind(const std::string& selector) {
    if (selector == "math") return math_font();
    if (selector == "body") return resolve_body(false, false).font;
    return resolve_body(selector_bold(selector), selector_italic(selector)).font;
}

MathFonts math_fonts(const FontData& math, const std::array<FontData, 4>& body, const std::string& selector) {
    MathFonts m;
    // body_faces order is regular, bold, italic, bold italic; slots are 2 x bold + italic.
    m.body = {&body[0], &body[2], &body[1], &body[3]};
    m.fallback = &fallback_faces();
    m.symbol = &math_symbol_font();
    const MathFontset set = get_math_fontset();
    m.stix_mode = set == MathFontset::Stix;
    // The separate STIX face is offered only under the sans set; stix_mode tells the typesetter
    // which set is active.
    m.stix = set == MathFontset::Sans ? &stix_math_font() : nullptr;
    m.math = &math;
    m.bold = selector_bold(selector);
    m.italic = selector_italic(selector);
    return m;
}

}  // namespace qb::fonts
