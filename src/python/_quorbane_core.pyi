# Type stubs for the native drawing and computation core.
from typing import Optional, Sequence, SupportsFloat, SupportsIndex, Union, final

_Float = Union[float, SupportsFloat, SupportsIndex]
_Color = tuple[int, int, int, int]
_Floats = Sequence[float]  # also any buffer of float64 (NumPy arrays, array.array)
_Range = tuple[float, float]
# ("linear", (x0, y0, x1, y1), stops) or ("radial", (x0, y0, r0, x1, y1, r1), stops),
# stops being (offset, colour) pairs
_Gradient = tuple[str, Sequence[_Float], Sequence[tuple[_Float, _Color]]]

@final
class Scene:
    def __new__(cls, width: _Float, height: _Float) -> Scene: ...
    def add_path(
        self,
        points: Sequence[tuple[_Float, _Float]],
        stroke_color: Optional[_Color] = None,
        stroke_width: _Float = 1.0,
        fill_color: Optional[_Color] = None,
        close: bool = False,
        dash: Optional[Sequence[_Float]] = None,
        cap: str = "butt",
        join: str = "round",
        fill_rule: str = "nonzero",
        dash_offset: _Float = 0.0,
        hatch: Optional[str] = None,
        hatch_color: _Color = ...,
        hatch_width: _Float = 1.0,
        fill_gradient: Optional[_Gradient] = None,
    ) -> None: ...
    def begin_group(
        self,
        a: _Float,
        b: _Float,
        c: _Float,
        d: _Float,
        e: _Float,
        f: _Float,
        clip: Optional[tuple[_Float, _Float, _Float, _Float]] = None,
        opacity: _Float = 1.0,
        clip_circle: Optional[tuple[_Float, _Float, _Float]] = None,
        blend: str = "normal",
    ) -> None: ...
    def end_group(self) -> None: ...
    # -- series, markers and images --
    def add_band_xform(
        self,
        seq: _Floats,
        lo: _Floats,
        hi: _Floats,
        ax: _Float,
        bx: _Float,
        ay: _Float,
        by: _Float,
        fill_color: _Color,
        swap_axes: bool = False,
        x_scale: str = "linear",
        y_scale: str = "linear",
    ) -> None: ...
    def add_line_xform(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: _Float,
        bx: _Float,
        ay: _Float,
        by: _Float,
        stroke_color: _Color,
        stroke_width: _Float = 1.0,
        dash: Optional[Sequence[_Float]] = None,
        cap: str = "round",
        join: str = "round",
        simplify: bool = True,
        simplify_threshold: _Float = 0.1,
        x_scale: str = "linear",
        y_scale: str = "linear",
        dash_offset: _Float = 0.0,
    ) -> None: ...
    def add_markers_xform(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: _Float,
        bx: _Float,
        ay: _Float,
        by: _Float,
        marker: str,
        diameter: _Float,
        fill_color: _Color,
        edge_color: Optional[_Color] = None,
        edge_width: _Float = 1.0,
        x_scale: str = "linear",
        y_scale: str = "linear",
    ) -> None: ...
    def add_markers_xform_colored(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: _Float,
        bx: _Float,
        ay: _Float,
        by: _Float,
        marker: str,
        diameter: _Float,
        colors: Sequence[_Color],
        edge_color: Optional[_Color] = None,
        edge_width: _Float = 1.0,
        x_scale: str = "linear",
        y_scale: str = "linear",
    ) -> None: ...
    def add_colormapped_image(
        self,
        values: _Floats,
        width: SupportsIndex,
        height: SupportsIndex,
        vmin: _Float,
        vmax: _Float,
        lut: Union[bytes, bytearray, Sequence[SupportsIndex]],
        origin_upper: bool,
        x: _Float,
        y: _Float,
        w: _Float,
        h: _Float,
        norm: str = "linear",
        flip_x: bool = False,
    ) -> None: ...
    def add_image(
        self,
        rgba: Union[bytes, bytearray, Sequence[SupportsIndex]],
        width: SupportsIndex,
        height: SupportsIndex,
        x: _Float,
        y: _Float,
        w: _Float,
        h: _Float,
        flip_x: bool = False,
        flip_y: bool = False,
    ) -> None: ...

    # -- text and math --
    def add_text(
        self,
        x: _Float,
        y: _Float,
        text: str,
        size: _Float,
        color: _Color = ...,
        font: str = "body",
        direction: str = "auto",
    ) -> None: ...
    def missing_glyphs(self, text: str, font: str = "body") -> list[str]: ...
    def measure_text(
        self, text: str, size: _Float, font: str = "body", direction: str = "auto"
    ) -> float: ...
    def font_vmetrics(self, size: _Float, font: str = "body") -> tuple[float, float, float]: ...
    def text_decorations(self, size: _Float, font: str = "body") -> tuple[float, float, float, float]: ...
    def add_math(
        self,
        x: _Float,
        y: _Float,
        text: str,
        size: _Float,
        color: _Color = ...,
        font: str = "body",
        direction: str = "auto",
    ) -> None: ...
    def measure_math(self, text: str, size: _Float, font: str = "body") -> tuple[float, float, float]: ...
    def math_unknown_commands(self, text: str, size: _Float, font: str = "body") -> list[str]: ...

    # -- outputs --
    def to_pdf(
        self, tagged: bool = False, title: str | None = None, alt: str | None = None, dpi: _Float = ...
    ) -> bytes: ...
    def to_svg(self, dpi: _Float = ..., title: str | None = None, alt: str | None = None) -> str: ...

    # -- raster output --
    def to_png(
        self, dpi: _Float = 200.0, transparent: bool = False, compress_level: SupportsIndex = 6
    ) -> bytes: ...
    def to_rgba(self, dpi: _Float = 200.0, transparent: bool = False) -> RgbaPixels: ...

    # -- shaded meshes --
    def add_gouraud_triangles(self, points: object, colors: object) -> None: ...


@final
class Rect:
    @property
    def x(self) -> float: ...
    @property
    def y(self) -> float: ...
    @property
    def w(self) -> float: ...
    @property
    def h(self) -> float: ...
    @property
    def x1(self) -> float: ...
    @property
    def y1(self) -> float: ...

@final
class AxesLayout:
    @property
    def cell(self) -> Rect: ...
    @property
    def plot(self) -> Rect: ...
    @property
    def title(self) -> Rect: ...
    @property
    def xlabel(self) -> Rect: ...
    @property
    def ylabel(self) -> Rect: ...
    @property
    def x_tick(self) -> Rect: ...
    @property
    def y_tick(self) -> Rect: ...
    @property
    def cbar(self) -> Rect: ...

@final
class Layout:
    @property
    def axes(self) -> list[AxesLayout]: ...
    @property
    def suptitle(self) -> Rect: ...
    @property
    def legend(self) -> Rect: ...

# Read-only (height, width, 4) uint8 pixels, straight alpha, C-contiguous,
# through the buffer protocol (memoryview, numpy.asarray).
@final
class RgbaPixels:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

def nice_ticks(vmin: _Float, vmax: _Float, max_ticks: SupportsIndex = 7) -> list[tuple[float, str]]: ...
def solve_layout(
    width: _Float,
    height: _Float,
    nrows: SupportsIndex,
    ncols: SupportsIndex,
    cells: Sequence[tuple[_Float, _Float, _Float, _Float, _Float, _Float, _Float, _Float, _Float]],
    outer_margin: _Float = 5.0,
    hspace: _Float = 0.0,
    wspace: _Float = 0.0,
    suptitle_h: _Float = 0.0,
    legend_w: _Float = 0.0,
    spans: Optional[Sequence[tuple[int, int, int, int]]] = None,
    width_ratios: Optional[Sequence[_Float]] = None,
    height_ratios: Optional[Sequence[_Float]] = None,
) -> Layout: ...
def data_range(values: _Floats) -> Optional[_Range]: ...
def positive_range(values: _Floats) -> Optional[_Range]: ...
def paired_range(xs: _Floats, ys: _Floats) -> Optional[tuple[_Range, _Range]]: ...
def offset_range(values: _Floats, offsets: _Floats, two_sided: bool = True) -> Optional[_Range]: ...

# -- plot computations: contours, binning, density, 3D --
def cube_screen_bbox(elev: _Float, azim: _Float) -> tuple[float, float, float, float]: ...
def project3d(
    xs: _Floats,
    ys: _Floats,
    zs: _Floats,
    elev: _Float,
    azim: _Float,
    xmin: _Float,
    xspan: _Float,
    ymin: _Float,
    yspan: _Float,
    zmin: _Float,
    zspan: _Float,
    ccx: _Float,
    ccy: _Float,
    scx: _Float,
    scy: _Float,
    scale: _Float,
) -> tuple[list[float], list[float], list[float]]: ...
def histogram(
    values: _Floats, bins: SupportsIndex, range: Optional[tuple[_Float, _Float]] = None, density: bool = False
) -> tuple[list[float], list[float]]: ...
def contour_lines(
    values: _Floats, w: SupportsIndex, h: SupportsIndex, levels: _Floats
) -> list[tuple[int, bool, list[tuple[float, float]]]]: ...
def contourf_image(
    values: _Floats,
    w: SupportsIndex,
    h: SupportsIndex,
    edges: _Floats,
    band_lut: Union[bytes, bytearray, Sequence[int]],
    upsample: SupportsIndex,
) -> tuple[bytes, int, int]: ...
def hist2d(
    xs: _Floats,
    ys: _Floats,
    nx: SupportsIndex,
    ny: SupportsIndex,
    xlo: _Float,
    xhi: _Float,
    ylo: _Float,
    yhi: _Float,
) -> list[float]: ...
def gaussian_kde(samples: Sequence[_Float], grid: Sequence[_Float], bandwidth: _Float) -> list[float]: ...
def hexbin(
    xs: _Floats, ys: _Floats, gridsize: SupportsIndex, xlo: _Float, xhi: _Float, ylo: _Float, yhi: _Float
) -> list[tuple[float, float, float]]: ...

# -- colour science --
_Rgb = tuple[int, int, int]
_Triple = tuple[_Float, _Float, _Float]

def map_colors(
    values: _Floats, lut: Union[bytes, bytearray, Sequence[int]], vmin: _Float, vmax: _Float, norm: str
) -> list[_Color]: ...
def colormap_table(name: str) -> Optional[list[_Rgb]]: ...
def colormap_table_from_stops(stops: Sequence[tuple[_Float, _Rgb]], space: str) -> list[_Rgb]: ...
def categorical_palette(name: str) -> Optional[list[_Rgb]]: ...
def list_colormaps(category: Optional[str] = None) -> list[str]: ...
def list_palettes() -> list[str]: ...
def colormap_rgba_lut(table: Sequence[_Rgb], alpha: _Float) -> bytes: ...
def srgb_to_oklab(rgb: _Rgb) -> tuple[float, float, float]: ...
def oklab_to_srgb(lab: _Triple) -> _Rgb: ...
def srgb_to_oklch(rgb: _Rgb) -> tuple[float, float, float]: ...
def oklch_to_srgb(lch: _Triple) -> _Rgb: ...
def srgb_to_lab(rgb: _Rgb) -> tuple[float, float, float]: ...
def lab_to_srgb(lab: _Triple) -> _Rgb: ...
def srgb_to_xyz(rgb: _Rgb) -> tuple[float, float, float]: ...
def xyz_to_srgb(xyz: _Triple) -> _Rgb: ...
def srgb_to_linear(rgb: _Rgb) -> tuple[float, float, float]: ...
def linear_to_srgb(rgb: _Triple) -> _Rgb: ...
def srgb_to_cam16ucs(rgb: _Rgb) -> tuple[float, float, float]: ...
def cam16ucs_to_srgb(ucs: _Triple) -> _Rgb: ...
def cam16ucs_distance(a: _Rgb, b: _Rgb) -> float: ...
def simulate_cvd(rgb: _Rgb, kind: str) -> _Rgb: ...
def cvd_safety_ratio(table: Sequence[_Rgb], kind: str) -> float: ...
def perceptual_uniformity(table: Sequence[_Rgb]) -> float: ...

# -- fonts --
def set_sans_serif(families: Sequence[str]) -> None: ...
def get_sans_serif() -> list[str]: ...
def set_mathtext_fontset(name: str) -> None: ...
def get_mathtext_fontset() -> str: ...
def resolved_font_name() -> str: ...
def resolved_font_variants() -> list[tuple[str, str]]: ...
def body_font_bytes() -> bytes: ...

# -- animation --
def scenes_to_gif(scenes: Sequence[Scene], scale: _Float, delay_cs: SupportsIndex, infinite: bool = True) -> bytes: ...
def scenes_to_apng(
    scenes: Sequence[Scene], dpi: _Float, delay_num: SupportsIndex, delay_den: SupportsIndex, infinite: bool = True
) -> bytes: ...
