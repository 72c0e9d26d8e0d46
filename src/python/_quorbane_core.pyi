# Type stubs for the native drawing and computation core.
from typing import Optional, Sequence, SupportsFloat, SupportsIndex, Union, final

_Float = Union[float, SupportsFloat, SupportsIndex]
_Color = tuple[int, int, int, int]
_Floats = Sequence[float]  # also any buffer of float64 (NumPy arrays, array.array)
_Range = tuple[float, float]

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
    ) -> None: ...
    def end_group(self) -> None: ...
    # -- series, markers and images --

    # -- text and math --

    # -- outputs --
    def to_svg(self, dpi: _Float = 200.0) -> str: ...

    # -- raster output --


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

# -- colour science --

# -- fonts --

# -- animation --
