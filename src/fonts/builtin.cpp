/*
 * Exposes the font files linked in as data symbols, both as byte spans and as shared FontData
 * faces. builtin_font copies a file's bytes into a heap buffer the first time that face is asked
 * for, then hands out the same FontData afterwards. Each face has its own once flag, so faces load
 * independently and concurrent first calls copy only once. The Liberation helpers map a bold and
 * italic pair to one of four styles.
 */
#include "fonts/builtin.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

// Symbols from builtin_data.S.
extern "C" {
// Declares the first byte and one past the last byte of each embedded file, which span_of turns
// into a length.
#define QB_FONT_SYMBOLS(name) extern const uint8_t name##_start[]; extern const uint8_t name##_end[];
QB_FONT_SYMBOLS(qb_font_fira_math)
QB_FONT_SYMBOLS(qb_font_stix_math)
QB_FONT_SYMBOLS(qb_font_dejavu_symbols)
QB_FONT_SYMBOLS(qb_font_liberation_regular)
QB_FONT_SYMBOLS(qb_font_liberation_bold)
QB_FONT_SYMBOLS(qb_font_liberation_italic)
QB_FONT_SYMBOLS(qb_font_liberation_bolditalic)
#undef QB_FONT_SYMBOLS
}

namespace qb::fonts {

namespace {

constexpr size_t kCount = 7;

std::span<const uint8_t> span_of(const uint8_t* start, const uint8_t* end) {
    return {start, static_cast<size_t>(end - start)};
}

struct Faces {
    std::array<std::once_flag, kCount> once;
    std::array<FontData, kCount> faces;
};

Faces& faces() {
    static Faces f;
    return f;
}

}  // namespace

std::span<const uint8_t> builtin_bytes(Builtin which) {
    switch (which) {
    case Builtin::FiraMath: return span_of(qb_font_fira_math_start, qb_font_fira_math_end);
    case Builtin::StixMath: return span_of(qb_font_stix_math_start, qb_font_stix_math_end);
    case Builtin::Symbols: return span_of(qb_font_dejavu_symbols_start, qb_font_dejavu_symbols_end);
    case Builtin::LiberationRegular:
        return span_of(qb_font_liberation_regular_start, qb_font_liberation_regular_end);
    case Builtin::LiberationBold: return span_of(qb_font_liberation_bold_start, qb_font_liberation_bold_end);
    case Builtin::LiberationItalic:
        return span_of(qb_font_liberation_italic_start, qb_font_liberation_italic_end);
    case Builtin::LiberationBoldItalic:
        return span_of(qb_font_liberation_bolditalic_start, qb_font_liberation_bolditalic_end);
    }
    // Reached only for a value outside the enumerators, giving an empty span.
    return {};
}

const FontData& builtin_font(Builtin which) {
    Faces& f = faces();
    // The enumerator value indexes both arrays, so Builtin must keep kCount consecutive values
    // starting at 0.
    const size_t i = static_cast<size_t>(which);
    // If the copy throws, call_once leaves the flag unset and a later call retries.
    std::call_once(f.once[i], [&] {
        auto bytes = builtin_bytes(which);
        f.faces[i].data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
        f.faces[i].index = 0;
    });
    return f.faces[i];
}

const FontData& fira_math_font() { return builtin_font(Builtin::FiraMath); }
const FontData& stix_math_font() { return builtin_font(Builtin::StixMath); }
const FontData& math_symbol_font() { return builtin_font(Builtin::Symbols); }

const FontData& liberation_font(bool bold, bool italic) {
    static constexpr Builtin kStyles[4] = {Builtin::LiberationRegular, Builtin::LiberationItalic,
                                           Builtin::LiberationBold, Builtin::LiberationBoldItalic};
    // Index 2*bold + italic: 0 regular, 1 italic, 2 bold, 3 bold italic, which is why italic comes
    // before bold here, unlike in the enum.
    return builtin_font(kStyles[2 * bold + italic]);
}

const char* liberation_postscript_name(bool bold, bool italic) {
    static constexpr const char* kNames[4] = {"LiberationSans-Regular", "LiberationSans-Italic",
                                              "LiberationSans-Bold", "LiberationSans-BoldItalic"};
    return kNames[2 * bold + italic];
}

}  // namespace qb::fonts
