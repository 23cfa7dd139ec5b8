"""limn: trace bitmaps into closed, nested outlines of cubic Bezier curves.

    import limn
    result = limn.trace("logo.png", tolerance=10)
    for region in result.regions:
        print(region.hex, region.is_frame, region.points.shape)
    open("logo.svg", "w").write(result.to_svg())

limn.trace takes a NumPy array (H x W grey, H x W x 3 RGB, H x W x 4 RGBA; uint8, any
strides), a path or the bytes of an image file. It releases the GIL while it traces,
so threads trace in parallel. limn.dask.trace_many maps traces over a Dask cluster.
"""

from os import PathLike
from typing import Callable, Iterable, Optional, Tuple, Union

from . import _limn
from ._limn import (
    Cancelled,
    Error,
    ImageError,
    NothingTraced,
    OptionError,
    OutlineLimit,
    Progress,
    Region,
    Result,
)

__all__ = [
    "trace",
    "validate",
    "load_image",
    "formats",
    "DEFAULTS",
    "Result",
    "Region",
    "Progress",
    "Error",
    "Cancelled",
    "ImageError",
    "OptionError",
    "NothingTraced",
    "OutlineLimit",
]

for _cls in (Result, Region, Progress, Error, Cancelled, ImageError, OptionError, NothingTraced,
             OutlineLimit):
    _cls.__module__ = "limn"
del _cls

__version__: str = _limn.version()

#: The default of every trace option, keyed by its name.
DEFAULTS: dict = _limn.defaults()
_D = DEFAULTS


def trace(
    image,
    *,
    tolerance: int = _D["tolerance"],
    min_length: int = _D["min_length"],
    max_outlines: int = _D["max_outlines"],
    curve_tolerance: int = _D["curve_tolerance"],
    speckle: int = _D["speckle"],
    geometry: str = _D["geometry"],
    fit: str = _D["fit"],
    background: Union[str, Tuple[int, int, int]] = _D["background"],
    threads: int = _D["threads"],
    tile_size: int = _D["tile_size"],
    previews: Iterable[str] = _D["previews"],
    progress: Optional[Callable[[Progress], Optional[bool]]] = None,
    channels: Optional[str] = None,
) -> Result:
    """Trace an image into nested, coloured outlines.

    image
        A NumPy array of uint8 pixels: H x W (grey), H x W x 1 (grey), H x W x 3 (RGB) or
        H x W x 4 (RGBA); any strides (rows are read in place, other layouts are copied).
        Or a path (str, os.PathLike) or the bytes of an image file (PNG, JPEG, BMP, and
        whatever else the library reads: GIF, TIFF, WebP, PNM).
    tolerance
        How different two colours may be and still count as one region, in percent of the
        full channel range (largest channel difference). 0 .. 100.
    min_length
        Outlines with this many pixel steps or fewer bound no region. 0 .. 1 000 000.
    max_outlines
        A trace recording more outlines than this raises OutlineLimit. 0 .. 2 000 000 000.
    curve_tolerance
        How far, in pixels, straight pieces may stray from the pixel outline before the curve
        fitting breaks them (higher: fewer, smoother segments). 0 .. 1000.
    speckle
        Exact geometry: regions of fewer pixels are merged into the neighbour of closest
        colour (0 and 1 keep every region). 0 .. 1 000 000.
    geometry
        'exact': every pixel belongs to one region, boundaries run along pixel edges and are
        shared by neighbours. 'pixel-centres': outlines through the centres of each region's
        border pixels, short outlines dropped (the one-call C functions' outlines).
    fit
        Exact geometry: how the boundaries become curves. 'smooth': each region's rings
        fitted on their own (smoothest; best for clip art, icons, logos). 'shared': every
        boundary fitted once for both regions, so no gaps and no overlaps (for cut-out SVG,
        and photos).
    background
        Colour shown under partly transparent pixels: '#rrggbb', '#rgb', a name ('white',
        'black', ...) or an (r, g, b) tuple.
    threads
        Worker threads for the stages that run in parallel; 0 = every core. The result is the
        same for every count. 0 .. 1024.
    tile_size
        Exact geometry: trace the image in tiles of about this many pixels a side, all at
        once on the threads, joining each region's pieces across the tile borders by colour.
        -1 (the default): chosen per image (tiles where the picture is flat colour or
        detailed, else one trace, or tiles of 1024 for images over 4 megapixels). 0: the
        whole image as one trace. 16 .. 1 048 576: tiles of that size (fastest; the borders
        can show as straight colour steps in smooth shading).
    previews
        Previews to render from the same trace: any of 'regions', 'outlines', 'curves'
        (Result.preview, Result.write_preview).
    progress
        Called as progress(info) with a limn.Progress (stage, fraction, attempt, outlines)
        while the trace runs, from the tracing threads with the GIL held. Return False to
        cancel: trace() then raises limn.Cancelled. An exception raised by the callback
        cancels the trace and is raised by trace().
    channels
        The layout of an array's channels when it is not what its shape says ('gray', 'rgb',
        'rgba'): 'bgr', 'bgra' (OpenCV's order) or 'bgrx' (fourth byte ignored).

    Returns a limn.Result. Raises limn.OptionError (a ValueError) naming a bad option,
    limn.ImageError (a ValueError) for a bad array or a damaged or unsupported file,
    FileNotFoundError / OSError when a file cannot be read, limn.NothingTraced,
    limn.OutlineLimit, limn.Cancelled and MemoryError.
    """
    options = dict(
        tolerance=tolerance,
        min_length=min_length,
        max_outlines=max_outlines,
        curve_tolerance=curve_tolerance,
        speckle=speckle,
        geometry=geometry,
        fit=fit,
        background=background,
        threads=threads,
        tile_size=tile_size,
        previews=previews,
    )
    return _limn.trace(image, options, progress, channels or "")


def validate(**options) -> None:
    """Check trace options without tracing: raises limn.OptionError (a ValueError) naming the
    first bad one, or TypeError for an unknown name or a value of the wrong kind."""
    _limn.validate(options)


def load_image(
    path: Union[str, PathLike, bytes], background: Union[str, Tuple[int, int, int]] = "white"
):
    """Decode an image file (a path, or the file's bytes) as limn reads it: an
    H x W x 3 RGB uint8 array, partly transparent pixels composited over background."""
    return _limn.load_image(path, background)


def formats() -> list:
    """The output formats: (name, extension, description) of every writer, for
    Result.write(path, format=name) and Result.dumps(name)."""
    return list(_limn.formats())


del _D
