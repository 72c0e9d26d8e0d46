"""Mutated font files for the font fuzzer.

`setup(folder, seed)` fills `folder` with damaged copies of real faces and a
fontconfig file naming them, and points FONTCONFIG_FILE at it (before the
module is imported). The name table is left intact, so the host
configuration still lists each face under its family name and the family can
be asked for by `set_sans_serif`.
"""

import os
import random
import struct
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCES = [
    (Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), "DejaVu Sans"),
    (Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), "DejaVu Sans"),
    (Path("/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"), "Noto Sans Symbols2"),
    (Path("/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf"), "Noto Sans Math"),
    (ROOT / "src/fonts/data/LiberationSans-Regular.ttf", "Liberation Sans"),
    (ROOT / "src/fonts/data/LiberationSans-BoldItalic.ttf", "Liberation Sans"),
    (ROOT / "src/fonts/data/FiraMath-Regular.otf", "Fira Math"),
    (ROOT / "src/fonts/data/STIXTwoMath-Regular.otf", "STIX Two Math"),
]
BOUNDARY_16 = [0, 1, 0x7FFF, 0x8000, 0xFFFF]
BOUNDARY_32 = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000]


def tables(data):
    """[(record offset, tag, offset, length)] of the table directory."""
    n = struct.unpack(">H", data[4:6])[0]
    out = []
    for i in range(n):
        at = 12 + 16 * i
        if at + 16 > len(data):
            break
        tag, _sum, off, length = struct.unpack(">4sIII", data[at:at + 16])
        out.append((at, tag, off, length))
    return out


def mutate(data, r):
    data = bytearray(data)
    recs = [t for t in tables(data) if t[1] != b"name"]
    for _ in range(r.randint(1, 3)):
        if not recs:
            break
        at, tag, off, length = r.choice(recs)
        end = min(len(data), off + length)
        kind = r.randrange(7)
        if kind == 0 and end > off:  # flip bytes inside one table
            for _ in range(r.randint(1, 40)):
                data[r.randrange(off, end)] ^= 1 << r.randrange(8)
        elif kind == 1 and end - off >= 4:  # a boundary value into a field
            pos = r.randrange(off, end - 3) & ~1
            if r.random() < 0.5:
                data[pos:pos + 2] = struct.pack(">H", r.choice(BOUNDARY_16))
            else:
                data[pos:pos + 4] = struct.pack(">I", r.choice(BOUNDARY_32))
        elif kind == 2:  # a lying table length
            data[at + 12:at + 16] = struct.pack(">I", r.choice([0, 1, length // 2, length * 3, 0xFFFFFFFF]))
        elif kind == 3:  # a table offset outside the file or into the header
            data[at + 8:at + 12] = struct.pack(">I", r.choice([0, 12, len(data), len(data) - 2, 0xFFFFFFF0]))
        elif kind == 4 and end > off:  # a table of zeros
            data[off:end] = bytes(end - off)
        elif kind == 5:  # two records with one tag
            other = r.choice(recs)
            data[at:at + 4] = other[1]
        elif kind == 6 and end > off:  # random bytes over the start of a table
            n = min(end - off, r.randint(1, 64))
            data[off:off + n] = bytes(r.randrange(256) for _ in range(n))
    return bytes(data)


def prelude(folder):
    return f"import os\nos.environ['FONTCONFIG_FILE'] = {str(Path(folder) / 'fonts.conf')!r}\n"


def setup(folder, seed):
    """Writes mutated faces and fonts.conf into `folder`; returns the families."""
    r = random.Random(seed)
    folder = Path(folder)
    fonts = folder / "fonts"
    fonts.mkdir(parents=True, exist_ok=True)
    chosen = r.sample(SOURCES, r.randint(2, len(SOURCES)))
    for i, (src, _family) in enumerate(chosen):
        data = src.read_bytes()
        if r.random() < 0.9:
            data = mutate(data, r)
        if r.random() < 0.1:
            data = data[: r.randrange(12, len(data))]
        (fonts / f"f{i}{src.suffix}").write_bytes(data)
    (folder / "fonts.conf").write_text(
        '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
        f"<fontconfig><dir>{fonts}</dir><cachedir>{folder / 'cache'}</cachedir></fontconfig>\n")
    os.environ["FONTCONFIG_FILE"] = str(folder / "fonts.conf")
    os.environ.pop("FONTCONFIG_PATH", None)
    return sorted({family for _src, family in chosen})
