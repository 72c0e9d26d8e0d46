// Which face a piece of text uses: the preferred sans-serif families tried
// against the host per style (cached until the list changes), the math font
// set, the fallback chain, and the selector strings of the text entry points.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.hpp"

namespace qb::fonts {

struct FaceStyle {
    bool bold = false;
    bool italic = false;
    friend bool operator==(const FaceStyle&, const FaceStyle&) = default;
    friend auto operator<=>(const FaceStyle&, const FaceStyle&) = default;
};

struct ResolvedFace {
    std::string family;
    std::string postscript_name;
    FontData font;
};

enum class MathFontset : uint8_t { Sans, Stix };

// The faces the math typesetter needs for one call; references stay valid
// for the process (the globals are never freed) or as long as the caller's
// faces live.
struct MathFonts {
    std::array<const FontData*, 4> body{};  // 2 x bold + italic: regular, italic, bold, bold italic
    const std::vector<FontData>* fallback = nullptr;
    const FontData* symbol = nullptr;
    const FontData* stix = nullptr;  // only under the "sans" set
    const FontData* math = nullptr;
    bool bold = false;
    bool italic = false;
    bool stix_mode = false;
};

std::vector<std::string> default_sans_serif();
std::vector<std::string> get_sans_serif();
// An empty list restores the default. Discards the body-face cache.
void set_sans_serif(std::vector<std::string> families);

MathFontset get_math_fontset();
void set_math_fontset(MathFontset set);
// "sans" or "stix"; anything else raises ValueError and changes nothing.
void set_math_fontset(const std::string& name);
const char* math_fontset_name(MathFontset set);

ResolvedFace resolve_from_host(const std::vector<std::string>& families, bool bold, bool italic);
ResolvedFace resolve_body(bool bold, bool italic);
// Regular, bold, italic, bold italic.
std::array<FontData, 4> body_faces();
FontData math_font();
const std::vector<FontData>& fallback_faces();

// The chain text layout walks after the host search: the host faces of
// `fallback_faces`, then the built-in math face, the last resort.
const std::vector<FontData>& text_fallback_chain();

// The host face chosen for character `cp` in text of `script` (a HarfBuzz
// script tag; 'Zsye' for emoji), found by coverage and the script's language
// and remembered per script and character; nullopt when the host has none.
std::optional<FontData> host_fallback(uint32_t script, uint32_t cp);
MathFonts math_fonts(const FontData& math, const std::array<FontData, 4>& body, const std::string& selector);

// The selector strings: "math", "body", or any other string read for
// "bold" and "italic"/"oblique". Never fails.
FontData font_for_kind(const std::string& selector);
bool selector_bold(const std::string& selector);
bool selector_italic(const std::string& selector);

}  // namespace qb::fonts
