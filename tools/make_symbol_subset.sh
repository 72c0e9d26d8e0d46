#!/usr/bin/env bash
# Builds src/fonts/data/DejaVuSans-Symbols.ttf, the built-in symbol face: the
# math-related blocks of DejaVu Sans 2.37 (838 code points) and nothing else.
#
#     tools/make_symbol_subset.sh /path/to/DejaVuSans.ttf
#
# Needs hb-subset (Debian: libharfbuzz-bin). The output is committed; rerun
# only when the source font or the list below changes.
set -euo pipefail
src=${1:?usage: $0 DejaVuSans.ttf}
out="$(dirname "$0")/../src/fonts/data/DejaVuSans-Symbols.ttf"

ranges=(
    AC B0 B1 B7 D7 F7   # not, degree, plus-minus, middle dot, times, divide
    2000-206F           # General Punctuation
    2100-214F           # Letterlike Symbols
    2190-21FF           # Arrows
    2200-22FF           # Mathematical Operators
    2300-23AE           # Miscellaneous Technical: brackets, corners, delimiter pieces
    25A0-25FF           # Geometric Shapes
    2660-2667           # card suits
    27C0-27EF           # Miscellaneous Mathematical Symbols-A
    27F0-27FF           # Supplemental Arrows-A
    2900-297F           # Supplemental Arrows-B
    2980-29FF           # Miscellaneous Mathematical Symbols-B
    2A00-2AFF           # Supplemental Mathematical Operators
)
hb-subset --font-file="$src" --unicodes="$(IFS=,; echo "${ranges[*]}")" \
    --layout-features='*' --notdef-outline --output-file="$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
