// Colour science: colour-space conversions, colour-vision simulation,
// colormap and palette registries, colormap construction and metrics.
#include "python/bind.hpp"

#include "color/colorspace.hpp"
#include "color/cvd.hpp"
#include "color/interp.hpp"
#include "color/map_colors.hpp"
#include "color/metrics.hpp"
#include "color/registry.hpp"

using namespace qb;
using namespace qb::py;

namespace {

using Rgb = std::array<uint8_t, 3>;
using Triple = std::array<double, 3>;

}  // namespace

// Every byte-triple argument in these conversions is packed into one integer for the colour core,
// and each packed result is unpacked back into three bytes. Triple arguments pass through
// unchanged. The table numbers here run 31 to 44 whatever their position among the other
// definitions, because definitions() sorts by number.
QB_FUNCTION(srgb_to_oklab, 31, "srgb_to_oklab(rgb)",
    "Oklab (L, a, b) of an sRGB byte triple; L clamped to [0, 1].",
    [](Rgb rgb) { return color::srgb_to_oklab(color::pack(rgb)); })

QB_FUNCTION(oklab_to_srgb, 32, "oklab_to_srgb(lab)",
    "sRGB byte triple of an Oklab colour; out-of-gamut values are clipped per channel.",
    [](Triple lab) { return color::unpack(color::oklab_to_srgb(lab)); })

QB_FUNCTION(srgb_to_oklch, 33, "srgb_to_oklch(rgb)",
    "Oklch (L, C, h) of an sRGB byte triple, the hue in degrees in [0, 360).",
    [](Rgb rgb) { return color::srgb_to_oklch(color::pack(rgb)); })

QB_FUNCTION(oklch_to_srgb, 34, "oklch_to_srgb(lch)",
    "sRGB byte triple of an Oklch colour (hue in degrees); a negative or NaN chroma is 0.",
    [](Triple lch) { return color::unpack(color::oklch_to_srgb(lch)); })

QB_FUNCTION(srgb_to_lab, 35, "srgb_to_lab(rgb)",
    "CIELAB (L*, a*, b*) of an sRGB byte triple under the D65 white.",
    [](Rgb rgb) { return color::srgb_to_lab(color::pack(rgb)); })

QB_FUNCTION(lab_to_srgb, 36, "lab_to_srgb(lab)",
    "sRGB byte triple of a CIELAB colour (D65).",
    [](Triple lab) { return color::unpack(color::lab_to_srgb(lab)); })

QB_FUNCTION(srgb_to_xyz, 37, "srgb_to_xyz(rgb)",
    "CIE XYZ (D65, Y of white = 1) of an sRGB byte triple.",
    [](Rgb rgb) { return color::srgb_to_xyz(color::pack(rgb)); })

QB_FUNCTION(xyz_to_srgb, 38, "xyz_to_srgb(xyz)",
    "sRGB byte triple of a CIE XYZ colour (D65).",
    [](Triple xyz) { return color::unpack(color::xyz_to_srgb(xyz)); })

QB_FUNCTION(srgb_to_linear, 39, "srgb_to_linear(rgb)",
    "Linear-light (r, g, b) in [0, 1] of an sRGB byte triple.",
    [](Rgb rgb) { return color::srgb_to_linear(color::pack(rgb)); })

QB_FUNCTION(linear_to_srgb, 40, "linear_to_srgb(rgb)",
    "sRGB byte triple of a linear-light colour; values outside [0, 1] clip, NaN gives 0.",
    [](Triple rgb) { return color::unpack(color::linear_to_srgb(rgb)); })

QB_FUNCTION(srgb_to_cam16ucs, 41, "srgb_to_cam16ucs(rgb)",
    "CAM16-UCS (J', M', h) of an sRGB byte triple under fixed viewing conditions\n"
    "(D65, 40 cd/m2, background 20%, average surround).",
    [](Rgb rgb) { return color::srgb_to_cam16ucs(color::pack(rgb)); })

QB_FUNCTION(cam16ucs_to_srgb, 42, "cam16ucs_to_srgb(ucs)",
    "sRGB byte triple of a CAM16-UCS (J', M', h) colour; J' = 0 is black.",
    [](Triple ucs) { return color::unpack(color::cam16ucs_to_srgb(ucs)); })

QB_FUNCTION(cam16ucs_distance, 43, "cam16ucs_distance(a, b)",
    "Perceptual distance between two sRGB byte triples: Euclidean in CAM16-UCS.",
    [](Rgb a, Rgb b) { return color::cam16ucs_distance(color::pack(a), color::pack(b)); })

QB_FUNCTION(simulate_cvd, 44, "simulate_cvd(rgb, kind)",
    "An sRGB byte triple as seen with a colour-vision deficiency: kind is \"protanopia\",\n"
    "\"deuteranopia\" or \"tritanopia\" (Machado 2009, full severity).",
    [](Rgb rgb, std::string kind) {
        // Any exception thrown by cvd_kind for a kind name reaches the trampoline's catch and
        // becomes the Python error for the call.
        return color::unpack(color::simulate(color::pack(rgb), color::cvd_kind(kind)));
    })

// ---- colormaps and palettes ----

namespace {

// Produces one (r, g, b) per packed entry, in the same order. An empty span gives an empty list.
std::vector<Rgb> to_rgb_list(std::span<const uint32_t> packed) {
    std::vector<Rgb> out(packed.size());
    for (size_t i = 0; i < packed.size(); ++i) out[i] = color::unpack(packed[i]);
    return out;
}

// A registry lookup as a list of (r, g, b), or None for an unknown name.
template <class Packed>
std::optional<std::vector<Rgb>> to_rgb_list(const std::optional<Packed>& packed) {
    // A missing registry entry stays empty, which is the None the docstrings promise for an
    // unknown name.
    if (!packed) return std::nullopt;
    return to_rgb_list(*packed);
}

// This is the inverse of to_rgb_list: each triple is packed for the colour core.
std::vector<uint32_t> to_packed(const std::vector<Rgb>& rgb) {
    std::vector<uint32_t> out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) out[i] = color::pack(rgb[i]);
    return out;
}

// Each view is copied into an owning string, so the returned names do not depend on the storage
// the views point into.
std::vector<std::string> to_strings(const std::vector<std::string_view>& names) {
    return {names.begin(), names.end()};
}

}  // namespace

// colormap_table returns an optional table, so the template overload of to_rgb_list is chosen and
// an unknown name passes through as empty.
QB_FUNCTION(colormap_table, 25, "colormap_table(name)",
    "The 256 (r, g, b) entries of a built-in colormap, or None if the name is not\n"
    "registered. A registered name followed by \"_r\" gives the table reversed.",
    [](std::string name) { return to_rgb_list(color::colormap_table(name)); })

QB_FUNCTION(colormap_table_from_stops, 26, "colormap_table_from_stops(stops, space)",
    "A 256-entry colormap table from (position, (r, g, b)) stops, interpolated in \"oklab\"\n"
    "(also every unrecognised name), \"lab\", \"linear\" or \"srgb\". Stops are sorted by\n"
    "position; two stops at one position make a hard edge.",
    [](std::vector<std::tuple<double, Rgb>> stops, std::string space) {
        // The stops are copied in the caller's order. Sorting by position is left to
        // table_from_stops.
        std::vector<color::ColorStop> s(stops.size());
        for (size_t i = 0; i < stops.size(); ++i)
            s[i] = {std::get<0>(stops[i]), color::pack(std::get<1>(stops[i]))};
        // The space name is parsed here, and per the docstring any name it does not recognise
        // means "oklab".
        return to_rgb_list(color::table_from_stops(s, color::parse_interp_space(space)));
    })

QB_FUNCTION(categorical_palette, 27, "categorical_palette(name)",
    "The (r, g, b) colours of a built-in categorical palette, or None if unregistered.",
    [](std::string name) { return to_rgb_list(color::categorical_palette(name)); })

QB_FUNCTION(list_colormaps, 28, "list_colormaps(category=None)",
    "The built-in colormap names in registry order, or those of one category\n"
    "(\"perceptually_uniform\", \"sequential\", \"diverging\", \"cyclic\", \"miscellaneous\");\n"
    "an unknown category gives an empty list.",
    [](std::optional<std::string> category) {
        // The string_view points into `category`, which lives until the lambda returns, so the
        // view stays valid for the whole call.
        return to_strings(color::list_colormaps(category ? std::optional<std::string_view>(*category)
                                                         : std::nullopt));
    })

QB_FUNCTION(list_palettes, 29, "list_palettes()",
    "The built-in categorical palette names in registry order.",
    []() { return to_strings(color::list_palettes()); })

QB_FUNCTION(colormap_rgba_lut, 30, "colormap_rgba_lut(table, alpha)",
    "The 1024-byte RGBA lookup table of a 256-entry (r, g, b) table with one alpha\n"
    "(clamped to [0, 1]) for every entry: the format colormapped images consume.",
    [](std::vector<Rgb> table, double alpha) {
        // The byte vector is wrapped as Bytes so that it returns as a Python bytes object.
        return Bytes{color::rgba_lut(to_packed(table), alpha)};
    })

QB_FUNCTION(cvd_safety_ratio, 45, "cvd_safety_ratio(table, kind)",
    "The share of a colormap's smallest perceptual step between up to 16 samples that\n"
    "survives the colour-vision deficiency `kind`, in [0, 1] (NaN for fewer than two entries).",
    [](std::vector<Rgb> table, std::string kind) {
        // The kind is resolved before the table is packed.
        const auto k = color::cvd_kind(kind);
        return color::cvd_safety_ratio(to_packed(table), k);
    })

QB_FUNCTION(perceptual_uniformity, 46, "perceptual_uniformity(table)",
    "Coefficient of variation of the CAM16-UCS steps between consecutive entries of a\n"
    "table (0 is perfectly uniform).",
    [](std::vector<Rgb> table) { return color::perceptual_uniformity(to_packed(table)); })

static_assert(ColorTuples::kEntries == color::kEntries);

// A definition with table number 10 can sit here at the end of the file, because the module orders
// definitions by number, not by source position.
QB_FUNCTION(map_colors, 10, "map_colors(values, lut, vmin, vmax, norm)",
    "The (r, g, b, a) colour of each value through a 1024-byte RGBA lookup table, with\n"
    "the mapping colormapped images use: norm is a scale name (\"linear\", \"log\",\n"
    "\"symlog\", \"symlog:<threshold>\", \"logit\"); values below vmin take entry 0, above\n"
    "vmax entry 255, and values whose scaled value is not finite are (0, 0, 0, 0).",
    [](F64Slots values, Bytes lut, double vmin, double vmax, std::string norm) {
        // The lookup-table bytes are moved into the mapper, and the mapper's own copy is what the
        // colour tuples are built from.
        const color::ColorMapper mapper(std::move(lut.data), norm, vmin, vmax);
        // The static_assert above keeps ColorTuples and the colour core agreeing on the number of
        // lookup-table entries that a handle can refer to.
        ColorTuples colours(mapper.lut, values.size());
        // The values are mapped in their own slots, each becoming its
        // colour's handle, so the slots end up as the result list's items.
        const auto uses = without_gil([&] {
            // The mapping runs without the interpreter lock and writes each colour's handle into
            // the value's own slot. `.count` is kept as `uses`, which to_list receives.
            return color::map_colors_in_place(mapper, values.data(), values.size(), colours.handles()).count;
        });
        // `values` is moved in because its slots become the result list's items.
        return Ref(colours.to_list(std::move(values), uses));
    })
