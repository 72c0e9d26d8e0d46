// The host font database: the host's fonts as its fontconfig configuration
// lists them, plus the four built-in Liberation Sans faces as in-memory
// entries after them. Loaded once, on the first query.
#pragma once

#include <optional>
#include <string>

#include "scene/scene.hpp"

namespace qb::fonts {

struct LoadedFace {
    std::string family;           // the face's first family name
    std::string postscript_name;
    FontData font;
};

// The best face of `family` for the requested weight (CSS scale, 400 normal,
// 700 bold) and style, at normal stretch, read into memory. Faces whose files
// cannot be read or do not hold a sound font are passed over; nullopt when
// the family has no usable face.
std::optional<LoadedFace> query_face(const std::string& family, int weight, bool italic);

// The best host face that has the character `cp`, for text in language
// `lang` (a fontconfig language tag, or empty), in the host's own order
// for a regular sans-serif face of that language. Colour faces (bitmap or
// layered glyphs, which no back end paints) and the built-in faces are not
// searched. nullopt when no other host face has the character.
std::optional<LoadedFace> query_coverage(uint32_t cp, const std::string& lang);

}  // namespace qb::fonts
