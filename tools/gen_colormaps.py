#!/usr/bin/env python3
"""Generates src/color/registry_data.cpp: the built-in colormap tables and the
categorical palettes, as committed data.

The colormaps are the published ones, taken from the packages that publish
them: matplotlib (its own maps and the ColorBrewer schemes), cmocean (the cmo_
maps) and colorcet (the cet_ maps and the glasbey palettes); the sns_ palettes
come from seaborn. Those packages are needed only to run this script, never to
build the module:

    python3 -m venv /tmp/cmgen
    /tmp/cmgen/bin/pip install matplotlib cmocean colorcet seaborn
    /tmp/cmgen/bin/python tools/gen_colormaps.py

Every table is the map sampled at 256 evenly spaced points (entry k at
position k/255), each channel stored as round(255 x value) with halves away
from zero.
"""
import math
import pathlib
import sys

import numpy as np

CATEGORIES = ["perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous"]

COLORMAPS = {
    "perceptually_uniform": "cividis inferno magma plasma viridis",
    "sequential": (
        "Blues BuGn BuPu GnBu Grays Greens Greys OrRd Oranges PuBu PuBuGn PuRd Purples RdPu Reds "
        "Wistia YlGn YlGnBu YlOrBr YlOrRd afmhot autumn binary bone cet_bgy cet_bgyw cet_blues "
        "cet_bmw cet_bmy cet_dimgray cet_fire cet_gouldian cet_gray cet_kb cet_kbc cet_kbgyw cet_kg "
        "cet_kgy cet_kr cmo_algae cmo_amp cmo_deep cmo_dense cmo_gray cmo_haline cmo_ice cmo_matter "
        "cmo_oxy cmo_rain cmo_solar cmo_speed cmo_tempo cmo_thermal cmo_turbid cool copper gist_gray "
        "gist_grey gist_heat gist_yarg gist_yerg gray grays grey hot pink spring summer winter"
    ),
    "diverging": (
        "BrBG PRGn PiYG PuOr RdBu RdGy RdYlBu RdYlGn Spectral berlin bwr cet_bjy cet_bkr cet_bky "
        "cet_bwy cet_coolwarm cet_cwr cet_gwv cmo_balance cmo_curl cmo_delta cmo_diff cmo_tarn "
        "coolwarm managua seismic vanimo"
    ),
    "cyclic": "cet_colorwheel cet_isolum cmo_phase hsv twilight twilight_shifted",
    "miscellaneous": (
        "CMRmap brg cet_rainbow cet_rainbow4 cmo_topo cubehelix flag gist_earth gist_ncar "
        "gist_rainbow gist_stern gnuplot gnuplot2 jet nipy_spectral ocean prism rainbow terrain turbo"
    ),
}

# Names that share the table of another name. The white-to-black "grays" is
# the table of Greys, not of the black-to-white gray.
ALIASES = {
    "Grays": "Greys",
    "grays": "Greys",
    "gist_grey": "gist_gray",
    "gist_yerg": "gist_yarg",
    "grey": "gray",
}

# Palettes whose colours are published as a short list rather than by a package.
OKABE_ITO = ["#000000", "#e69f00", "#56b4e9", "#009e73", "#f0e442", "#0072b2", "#d55e00", "#cc79a7"]

MPL_PALETTES = ["Accent", "Dark2", "Paired", "Pastel1", "Pastel2", "Set1", "Set2", "Set3",
                "tab10", "tab20", "tab20b", "tab20c"]
GLASBEY = ["glasbey", "glasbey_cool", "glasbey_dark", "glasbey_hv", "glasbey_light", "glasbey_warm"]
SEABORN = ["bright", "colorblind", "dark", "deep", "muted", "pastel"]


def quantise(x: float) -> int:
    """round(255 x value), halves away from zero, clamped to a byte."""
    y = min(max(float(x), 0.0), 1.0) * 255.0
    r = math.floor(y)
    # y - r is exact, so halves are decided without a second rounding.
    return min(r + (1 if y - r >= 0.5 else 0), 255)


def sample(cmap) -> bytes:
    """The map at 256 evenly spaced points, as 768 bytes."""
    rgba = np.asarray(cmap.resampled(256)(np.arange(256)), dtype=np.float64)
    out = bytearray()
    for r, g, b, _ in rgba:
        out += bytes((quantise(r), quantise(g), quantise(b)))
    assert len(out) == 768
    return bytes(out)


def source_cmap(name: str):
    import matplotlib
    if name.startswith("cet_"):
        import colorcet
        return colorcet.cm[name[4:]]
    if name.startswith("cmo_"):
        import cmocean
        return cmocean.cm.cmap_d[name[4:]]
    return matplotlib.colormaps[name]


def hex_bytes(colors) -> bytes:
    out = bytearray()
    for c in colors:
        if isinstance(c, str):
            c = c.lstrip("#")
            out += bytes.fromhex(c[:6])
        else:
            out += bytes(quantise(v) for v in c[:3])
    return bytes(out)


def glasbey_bytes(colorcet, name: str) -> bytes:
    """colorcet publishes its glasbey palettes as floats and derives the byte
    values by truncating 255 x value (its hex lists); glasbey_hv has no hex
    list, so the same truncation is applied to its floats."""
    floats = colorcet.cm[name].colors
    data = bytes(min(max(int(v * 255.0), 0), 255) for c in floats for v in c[:3])
    published = getattr(colorcet, name)
    if isinstance(published[0], str):
        assert data == hex_bytes(published), name
    return data


def palettes() -> dict:
    import colorcet
    import matplotlib
    import seaborn
    pal = {}
    for n in MPL_PALETTES:
        pal[n] = hex_bytes(matplotlib.colormaps[n].colors)
    for n in GLASBEY:
        pal["cet_" + n] = glasbey_bytes(colorcet, n)
    pal["okabe_ito"] = hex_bytes(OKABE_ITO)
    for n in SEABORN:
        pal["sns_" + n] = hex_bytes(seaborn.color_palette(n))
    return pal


def byte_sorted(names):
    return sorted(names, key=lambda s: s.encode())


def c_bytes(data: bytes, indent: str = "    ") -> str:
    lines = []
    for i in range(0, len(data), 24):
        lines.append(indent + ",".join(str(b) for b in data[i:i + 24]) + ",")
    return "\n".join(lines)


def main() -> None:
    category = {}
    for cat, names in COLORMAPS.items():
        for n in names.split():
            category[n] = CATEGORIES.index(cat)
    names = byte_sorted(category)
    assert len(names) == 127, len(names)

    # Distinct tables back to back, in registry order of their first name.
    blob = bytearray()
    offset = {}
    for n in names:
        owner = ALIASES.get(n, n)
        if owner in offset:
            offset[n] = offset[owner]
            continue
        offset[owner] = offset[n] = len(blob)
        blob += sample(source_cmap(owner))
    assert len(blob) == 122 * 768, len(blob)

    pal = palettes()
    pal_names = byte_sorted(pal)
    assert len(pal_names) == 25

    out = []
    out.append("// Generated by tools/gen_colormaps.py: do not edit by hand.")
    out.append("// The built-in colormap tables (256 sRGB entries each, r g b) and the")
    out.append("// categorical palettes, sampled from the packages that publish them.")
    out.append('#include "color/registry.hpp"')
    out.append("")
    out.append("namespace qb::color {")
    out.append("namespace {")
    out.append("")
    out.append(f"// {len(blob) // 768} distinct tables, {len(blob)} bytes.")
    out.append(f"constexpr uint8_t kTables[{len(blob)}] = {{")
    out.append(c_bytes(bytes(blob)))
    out.append("};")
    out.append("")
    for n in pal_names:
        data = pal[n]
        out.append(f"constexpr uint8_t kPal_{n}[{len(data)}] = {{")
        out.append(c_bytes(data))
        out.append("};")
    out.append("")
    out.append("constexpr ColormapCategory kCat[] = {")
    out.append("    ColormapCategory::PerceptuallyUniform, ColormapCategory::Sequential,")
    out.append("    ColormapCategory::Diverging, ColormapCategory::Cyclic, ColormapCategory::Miscellaneous,")
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const uint8_t* const kColormapBlob = kTables;")
    out.append("const size_t kColormapBlobSize = sizeof kTables;")
    out.append("")
    out.append(f"const ColormapEntry kColormaps[{len(names)}] = {{")
    for n in names:
        out.append(f'    {{"{n}", kTables + {offset[n]}, kCat[{category[n]}]}},')
    out.append("};")
    out.append("")
    out.append(f"const PaletteEntry kPalettes[{len(pal_names)}] = {{")
    for n in pal_names:
        out.append(f'    {{"{n}", kPal_{n}, {len(pal[n]) // 3}}},')
    out.append("};")
    out.append("")
    out.append("}  // namespace qb::color")
    out.append("")

    target = pathlib.Path(__file__).resolve().parent.parent / "src" / "color" / "registry_data.cpp"
    target.write_text("\n".join(out))
    print(f"wrote {target} ({len(names)} colormaps, {len(blob) // 768} tables, {len(pal_names)} palettes)",
          file=sys.stderr)


if __name__ == "__main__":
    main()
