/*
 * Looks up built-in colormaps and categorical palettes by name, decoding their three-byte RGB rows
 * into packed colours on each request. Colormap lookups try the exact name first; for a name
 * ending in _r, they then try the base name with its entries reversed. Category filters are parsed
 * against a name table whose positions give the enum values.
 */
#include "color/registry.hpp"

#include "color/colorspace.hpp"

namespace qb::color {
namespace {

// Each name's position is cast straight to ColormapCategory, so this order must follow the enum's.
constexpr std::string_view kCategoryNames[] = {"perceptually_uniform", "sequential", "diverging", "cyclic",
                                               "miscellaneous"};

const ColormapEntry* find_colormap(std::string_view name) {
    for (const auto& e : kColormaps)
        if (e.name == name) return &e;
    return nullptr;
}

// Reads t.size() triples, so every registered table must hold three bytes per entry.
Table read_table(const uint8_t* p) {
    Table t;
    for (size_t k = 0; k < t.size(); ++k) t[k] = pack(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
    return t;
}

}  // namespace

std::span<const PaletteEntry> palette_registry() { return kPalettes; }

std::optional<ColormapCategory> parse_category(std::string_view name) {
    for (size_t i = 0; i < std::size(kCategoryNames); ++i)
        if (kCategoryNames[i] == name) return static_cast<ColormapCategory>(i);
    return std::nullopt;
}

std::optional<Table> colormap_table(std::string_view name) {
    if (const auto* e = find_colormap(name)) return read_table(e->table);
    // An exact match always wins; the suffix is stripped once only.
    if (name.size() >= 2 && name.ends_with("_r")) {
        if (const auto* e = find_colormap(name.substr(0, name.size() - 2))) {
            Table t = read_table(e->table);
            Table r;
            for (size_t k = 0; k < t.size(); ++k) r[k] = t[t.size() - 1 - k];
            return r;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> list_colormaps(std::optional<std::string_view> category) {
    std::vector<std::string_view> out;
    std::optional<ColormapCategory> want;
    if (category) {
        want = parse_category(*category);
        // An unknown category yields an empty list rather than every colormap.
        if (!want) return out;
    }
    for (const auto& e : kColormaps)
        if (!want || e.category == *want) out.push_back(e.name);
    return out;
}

std::vector<std::string_view> list_palettes() {
    std::vector<std::string_view> out;
    for (const auto& p : kPalettes) out.push_back(p.name);
    return out;
}

std::optional<std::vector<uint32_t>> categorical_palette(std::string_view name) {
    for (const auto& p : kPalettes) {
        if (p.name != name) continue;
        // The first palette with the name wins; count gives its colours, three bytes each.
        std::vector<uint32_t> out(p.count);
        for (size_t i = 0; i < p.count; ++i)
            out[i] = pack(p.colors[3 * i], p.colors[3 * i + 1], p.colors[3 * i + 2]);
        return out;
    }
    return std::nullopt;
}

}  // namespace qb::color
