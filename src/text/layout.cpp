#include "text/layout.hpp"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>

#include "text/face.hpp"
#include "text/shape.hpp"
#include "util/errors.hpp"
#include "util/quote.hpp"

namespace qb::text {

Direction parse_direction(std::string_view name) {
    if (name == "auto") return Direction::Auto;
    if (name == "ltr") return Direction::Ltr;
    if (name == "rtl") return Direction::Rtl;
    throw ValueError("unknown text direction " + quoted_debug(std::string(name)) +
                     "; expected 'auto', 'ltr' or 'rtl'");
}

namespace {

FriBidiParType par_type(Direction d) {
    switch (d) {
    case Direction::Ltr: return FRIBIDI_PAR_LTR;
    case Direction::Rtl: return FRIBIDI_PAR_RTL;
    default: return FRIBIDI_PAR_ON;  // the first strong character decides, left to right when none
    }
}

// Embedding levels after rules P2 to I2 and L1, for one line. Returns false
// when the library fails (memory): the caller then lays the text out flat.
bool resolve_levels(const std::vector<uint32_t>& cps, Direction dir, std::vector<FriBidiCharType>& types,
                    std::vector<FriBidiBracketType>& brackets, std::vector<FriBidiLevel>& levels,
                    FriBidiParType& base) {
    const auto n = static_cast<FriBidiStrIndex>(cps.size());
    const auto* str = reinterpret_cast<const FriBidiChar*>(cps.data());
    types.resize(cps.size());
    brackets.resize(cps.size());
    levels.assign(cps.size(), 0);
    fribidi_get_bidi_types(str, n, types.data());
    fribidi_get_bracket_types(str, n, types.data(), brackets.data());
    base = par_type(dir);
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data())) return false;
    // Only rule L1 is wanted from this call (trailing whitespace and
    // separators to the paragraph level): display order is made from the
    // levels here, run by run, so no string or map is passed.
    return fribidi_reorder_line(0, types.data(), n, 0, base, levels.data(), nullptr, nullptr) != 0;
}

bool is_common(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// UAX #24 script runs: Inherited characters take the script of the character
// before them; Common characters too, except that a closing bracket takes the
// script of the bracket it closes, and Common characters at the start take
// the first real script after them.
struct OpenBracket {
    FriBidiBracketType id;
    size_t at;
};

void resolve_scripts(const std::vector<uint32_t>& cps, std::vector<hb_script_t>& sc,
                     std::vector<OpenBracket>& stack) {
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    const size_t n = cps.size();
    sc.assign(n, HB_SCRIPT_INVALID);
    stack.clear();
    hb_script_t last = HB_SCRIPT_INVALID;
    size_t pending = 0;  // characters from here on wait for a real script
    for (size_t i = 0; i < n; ++i) {
        const hb_script_t s = hb_unicode_script(uf, cps[i]);
        if (!is_common(s)) {
            if (last == HB_SCRIPT_INVALID)
                for (size_t k = pending; k < i; ++k) sc[k] = s;
            sc[i] = last = s;
            continue;
        }
        sc[i] = last;
        if (s == HB_SCRIPT_INHERITED) continue;
        const FriBidiBracketType b = fribidi_get_bracket(cps[i]);
        if (!b) continue;
        if (b & FRIBIDI_BRACKET_OPEN_MASK) {
            if (stack.size() < 64) stack.push_back(OpenBracket{FRIBIDI_BRACKET_ID(b), i});
        } else {
            for (size_t k = stack.size(); k-- > 0;) {
                if (stack[k].id == FRIBIDI_BRACKET_ID(b)) {
                    // The pair is done: what follows continues in the script
                    // around the pair, not the one inside it.
                    if (sc[stack[k].at] != HB_SCRIPT_INVALID) sc[i] = last = sc[stack[k].at];
                    stack.resize(k);
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (sc[i] == HB_SCRIPT_INVALID) sc[i] = HB_SCRIPT_COMMON;
}

// Working storage of one thread's layouts, kept so that labels after the
// first allocate nothing for their tables.
struct Scratch {
    std::vector<uint32_t> cps;
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
    std::vector<hb_script_t> scripts;
    std::vector<OpenBracket> stack;
    std::vector<size_t> face;
    HbBuffer buffer{hb_buffer_create()};  // emptied for each run: its storage is reused
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The language a run is shaped for, from its script: the script's principal
// language, so locale-specific forms do not depend on the host's locale.
hb_language_t language_of(hb_script_t s) {
    const char* tag = "und";
    switch (s) {
    case HB_SCRIPT_LATIN: tag = "en"; break;
    case HB_SCRIPT_GREEK: tag = "el"; break;
    case HB_SCRIPT_CYRILLIC: tag = "ru"; break;
    case HB_SCRIPT_ARABIC: tag = "ar"; break;
    case HB_SCRIPT_HEBREW: tag = "he"; break;
    case HB_SCRIPT_DEVANAGARI: tag = "hi"; break;
    case HB_SCRIPT_BENGALI: tag = "bn"; break;
    case HB_SCRIPT_TAMIL: tag = "ta"; break;
    case HB_SCRIPT_TELUGU: tag = "te"; break;
    case HB_SCRIPT_GUJARATI: tag = "gu"; break;
    case HB_SCRIPT_GURMUKHI: tag = "pa"; break;
    case HB_SCRIPT_KANNADA: tag = "kn"; break;
    case HB_SCRIPT_MALAYALAM: tag = "ml"; break;
    case HB_SCRIPT_THAI: tag = "th"; break;
    case HB_SCRIPT_HIRAGANA: case HB_SCRIPT_KATAKANA: tag = "ja"; break;
    case HB_SCRIPT_HANGUL: tag = "ko"; break;
    case HB_SCRIPT_HAN: tag = "zh"; break;
    default: break;
    }
    static const hb_language_t und = hb_language_from_string("und", -1);
    static const hb_language_t en = hb_language_from_string("en", -1);
    if (tag[0] == 'u') return und;
    if (tag[0] == 'e' && tag[1] == 'n') return en;  // the common case, without the lookup
    return hb_language_from_string(tag, -1);
}

// Characters that belong to the character before them whatever the faces
// say: combining marks, joiners, variation selectors, emoji modifiers and
// tag characters (so an emoji sequence stays one cluster in one face).
bool extends(uint32_t cp) {
    if (cp == 0x200C || cp == 0x200D || cp == 0x20E3 || (cp >= 0xFE00 && cp <= 0xFE0F)) return true;
    if ((cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF))
        return true;
    const auto gc = hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
    return gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Pictographs drawn as emoji: looked for in an emoji face.
bool emoji_like(uint32_t cp) {
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x1F1E6 && cp <= 0x1F1FF);
}

constexpr uint32_t kEmojiScript = HB_TAG('Z', 's', 'y', 'e');

// Scripts whose letters stand alone: a character the face lacks may come
// from another face without breaking anything around it. In others (joining,
// reordering, stacking scripts) a stretch goes whole to one face that has
// all of it whenever there is one.
bool letters_stand_alone(hb_script_t s) {
    switch (s) {
    case HB_SCRIPT_LATIN: case HB_SCRIPT_GREEK: case HB_SCRIPT_CYRILLIC: case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA: case HB_SCRIPT_KATAKANA: case HB_SCRIPT_BOPOMOFO: case HB_SCRIPT_HANGUL: return true;
    default: return is_common(s);
    }
}

struct FaceList {
    const LayoutFaces& in;
    std::vector<FontData> faces;  // 0 the primary, then the chain, then host faces as found
    std::vector<std::shared_ptr<const ParsedFont>> parsed;

    FaceList(const LayoutFaces& f, std::shared_ptr<const ParsedFont> primary) : in(f) {
        faces.push_back(*f.primary);
        parsed.push_back(std::move(primary));
    }
    size_t add(const FontData& f) {
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i].data == f.data && faces[i].index == f.index) return i;
        faces.push_back(f);
        parsed.push_back(parse_font(f));
        return faces.size() - 1;
    }
    bool covers(size_t face, uint32_t cp) const { return parsed[face]->covers(cp); }
    // The face for a character the primary lacks: a host face found for it,
    // else the first of the chain that has it; nullopt when none has it.
    // Chain faces are parsed only when a character needs them.
    std::optional<size_t> fallback(uint32_t script, uint32_t cp) {
        if (in.host)
            if (auto f = in.host(script, cp)) {
                const size_t i = add(*f);
                if (covers(i, cp)) return i;
            }
        if (in.chain)
            for (const FontData& c : *in.chain) {
                const size_t i = add(c);
                if (covers(i, cp)) return i;
            }
        return std::nullopt;
    }
};

// Chooses a face for every character of [a, b), one level and one script.
void choose_faces(FaceList& fl, const std::vector<uint32_t>& cps, hb_script_t script, size_t a, size_t b,
                  std::vector<size_t>& face) {
    bool all = true;
    for (size_t i = a; i < b && all; ++i)
        all = is_neutral(cps[i]) || extends(cps[i]) || fl.covers(0, cps[i]);
    if (all) {
        std::fill(face.begin() + a, face.begin() + b, 0);
        return;
    }
    if (!letters_stand_alone(script)) {
        // One face for the whole stretch, when one has all of it.
        for (size_t i = a; i < b; ++i) {
            if (is_neutral(cps[i]) || extends(cps[i]) || fl.covers(0, cps[i])) continue;
            if (auto f = fl.fallback(script, cps[i])) {
                bool whole = true;
                for (size_t k = a; k < b && whole; ++k) whole = is_neutral(cps[k]) || fl.covers(*f, cps[k]);
                if (whole) {
                    // Digits, punctuation and spaces at either end of the
                    // stretch belong to no script: they stay in the caller's
                    // face, as a browser would draw them.
                    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
                    auto own = [&](size_t k) {
                        return hb_unicode_script(uf, cps[k]) == HB_SCRIPT_COMMON &&
                               (is_neutral(cps[k]) || fl.covers(0, cps[k]));
                    };
                    size_t lo = a, hi = b;
                    while (lo < hi && own(lo)) ++lo;
                    while (hi > lo && own(hi - 1)) --hi;
                    std::fill(face.begin() + a, face.begin() + b, 0);
                    std::fill(face.begin() + lo, face.begin() + hi, *f);
                    return;
                }
            }
            break;
        }
    }
    for (size_t i = a; i < b; ++i) {
        const uint32_t cp = cps[i];
        const size_t before = i == a ? (a == 0 ? 0 : face[a - 1]) : face[i - 1];
        if (is_neutral(cp)) {
            face[i] = before;
        } else if (extends(cp) && i > 0) {
            face[i] = before;
        } else if (fl.covers(0, cp)) {
            face[i] = 0;
        } else {
            const uint32_t s = emoji_like(cp) ? kEmojiScript : static_cast<uint32_t>(script);
            face[i] = fl.fallback(s, cp).value_or(0);
        }
    }
}

GlyphRun shape_item(hb_buffer_t* buf, const ParsedFont& pf, const FontData& font, std::string_view text, size_t b0,
                    size_t b1, float size, bool rtl, hb_script_t script) {
    GlyphRun run;
    run.text.assign(text.substr(b0, b1 - b0));
    run.font = font;
    run.size = size;
    run.rtl = rtl;
    run.offset = static_cast<uint32_t>(b0);
    hb_buffer_clear_contents(buf);
    // The whole label is context, so joining sees across a run's ends; cluster
    // values come as byte offsets into the label and are made run-relative.
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(b0),
                       static_cast<int>(b1 - b0));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, script);
    hb_buffer_set_language(buf, language_of(script));
    hb_shape(pf.font.get(), buf, nullptr, 0);
    append_shaped_glyphs(buf, size / static_cast<float>(pf.upem), static_cast<uint32_t>(b0), run);
    return run;
}

// Characters that can start a right-to-left or number run, or change the
// embedding: the ranges whose default bidi class is R, AL or AN, and the
// bidi controls. Text without any of them resolves to level 0 throughout in
// a left-to-right or "auto" paragraph.
bool may_raise_level(uint32_t cp) {
    if (cp < 0x0590) return false;
    return cp <= 0x08FF || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
           (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF) || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// True when every character stays at level 0: a left-to-right or "auto"
// paragraph with nothing that could raise a level.
bool plain_ltr(const std::vector<DecodedChar>& chars, Direction dir) {
    if (dir == Direction::Rtl) return false;
    for (const DecodedChar& c : chars)
        if (may_raise_level(c.cp)) return false;
    return true;
}

}  // namespace

std::vector<int> visual_order(const std::vector<uint8_t>& levels) {
    const int n = static_cast<int>(levels.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    if (n == 0) return order;
    uint8_t hi = 0, lo_odd = 255;
    for (uint8_t l : levels) {
        hi = std::max(hi, l);
        if (l & 1) lo_odd = std::min(lo_odd, l);
    }
    // From the highest level down to the lowest odd one, reverse every
    // maximal sequence at that level or higher.
    for (int lv = hi; lv >= lo_odd && lv > 0; --lv) {
        int i = 0;
        while (i < n) {
            if (levels[static_cast<size_t>(order[static_cast<size_t>(i)])] < lv) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && levels[static_cast<size_t>(order[static_cast<size_t>(j)])] >= lv) ++j;
            std::reverse(order.begin() + i, order.begin() + j);
            i = j;
        }
    }
    return order;
}

BidiResult bidi_resolve(const std::vector<uint32_t>& cps, Direction dir) {
    BidiResult r;
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
    FriBidiParType base;
    if (cps.size() > 0x3FFFFFFF || !resolve_levels(cps, dir, types, brackets, levels, base))
        throw ValueError("bidi resolution failed");
    r.paragraph_level = FRIBIDI_DIR_TO_LEVEL(base);
    std::vector<uint8_t> kept_levels;
    std::vector<int> kept;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (FRIBIDI_IS_EXPLICIT_OR_BN(types[i])) {
            r.levels.push_back(-1);
            continue;
        }
        r.levels.push_back(levels[i]);
        kept_levels.push_back(static_cast<uint8_t>(levels[i]));
        kept.push_back(static_cast<int>(i));
    }
    for (int k : visual_order(kept_levels)) r.order.push_back(kept[static_cast<size_t>(k)]);
    return r;
}

std::vector<GlyphRun> layout_text(const LayoutFaces& faces, float size, std::string_view text, Direction dir) {
    if (text.size() > 0x3FFFFFFFu) throw ValueError("text too long to shape");
    auto primary = parse_font(*faces.primary);
    if (!primary->valid) throw InternalError("invalid font data");
    std::vector<GlyphRun> runs;
    if (text.empty()) {
        runs.push_back(shape_text(*faces.primary, text, size));
        return runs;
    }
    // Plain ASCII left to right, all in the caller's face (the usual tick
    // label): one run at level 0, Latin when it has a letter. The same result
    // as the general path below, without its tables.
    Scratch& work = scratch();
    if (dir != Direction::Rtl) {
        bool ascii = true, letter = false, covered = true;
        const bool fallback = faces.chain || faces.host;
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80) {
                ascii = false;
                break;
            }
            letter |= (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            if (fallback && covered && !is_neutral(c) && !primary->covers(c)) covered = false;
        }
        if (ascii && covered) {
            runs.push_back(shape_item(work.buffer.get(), *primary, *faces.primary, text, 0, text.size(), size, false,
                                      letter ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON));
            return runs;
        }
    }
    const std::vector<DecodedChar> chars = decode_utf8(text);
    const size_t n = chars.size();
    std::vector<uint32_t>& cps = work.cps;
    cps.resize(n);
    for (size_t i = 0; i < n; ++i) cps[i] = chars[i].cp;

    std::vector<FriBidiLevel>& levels = work.levels;
    levels.assign(n, 0);
    if (!plain_ltr(chars, dir)) {
        FriBidiParType base;
        if (!resolve_levels(cps, dir, work.types, work.brackets, levels, base))
            levels.assign(n, dir == Direction::Rtl ? 1 : 0);
    }
    std::vector<hb_script_t>& scripts = work.scripts;
    resolve_scripts(cps, scripts, work.stack);

    FaceList fl(faces, primary);
    std::vector<size_t>& face = work.face;
    face.assign(n, 0);
    // Without fallback faces every character stays in the caller's face.
    for (size_t a = 0; a < n && (faces.chain || faces.host);) {
        size_t b = a + 1;
        while (b < n && levels[b] == levels[a] && scripts[b] == scripts[a]) ++b;
        choose_faces(fl, cps, scripts[a], a, b, face);
        a = b;
    }

    // Items: maximal stretches of one level, script and face, in logical order.
    struct Item {
        size_t a, b;
    };
    std::vector<Item> items;
    std::vector<uint8_t> item_levels;
    for (size_t a = 0; a < n;) {
        size_t b = a + 1;
        while (b < n && levels[b] == levels[a] && scripts[b] == scripts[a] && face[b] == face[a]) ++b;
        items.push_back({a, b});
        item_levels.push_back(static_cast<uint8_t>(levels[a]));
        a = b;
    }

    float pen = 0;
    for (int k : visual_order(item_levels)) {
        const Item& it = items[static_cast<size_t>(k)];
        const size_t b0 = chars[it.a].offset;
        const size_t b1 = it.b < n ? chars[it.b].offset : text.size();
        const hb_script_t s = scripts[it.a];
        GlyphRun run = shape_item(work.buffer.get(), *fl.parsed[face[it.a]], fl.faces[face[it.a]], text, b0, b1, size,
                                  (levels[it.a] & 1) != 0, is_common(s) ? HB_SCRIPT_COMMON : s);
        for (PositionedGlyph& g : run.glyphs) g.x += pen;
        pen += total_advance(run);
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace qb::text
