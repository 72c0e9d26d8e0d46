// Character coverage from a face's `cmap` table, read directly: the Unicode
// subtables (platform 0, any encoding; platform 3 encoding 1; platform 3
// encoding 10 in format 12 or 13), in table order, the first that maps the
// character wins. Formats 0, 2, 4, 6, 10, 12 and 13 are read; 8 and 14 never
// answer. Every read is bounds-checked against the table.
#pragma once

#include <cstdint>
#include <span>

namespace qb::text {

// The glyph the table maps `cp` to, or 0 when no Unicode subtable does.
uint32_t cmap_lookup(std::span<const uint8_t> cmap, uint32_t cp);

}  // namespace qb::text
