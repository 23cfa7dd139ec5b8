"""Arrays of every layout NumPy hands out trace as their packed RGB copy does; bad arrays get
clear errors."""

import numpy as np
import pytest

import limn

from conftest import assert_same


@pytest.fixture(scope="module")
def reference(lamp):
    return limn.trace(lamp).to_svg()


def rgba_of(rgb, alpha):
    return np.ascontiguousarray(np.dstack([rgb, alpha]))


# Views of the lamp's pixels: (name, function of the packed H x W x 3 array).
LAYOUTS = [
    ("packed", lambda a: a),
    ("padded rows", lambda a: np.pad(a, ((0, 0), (0, 13), (0, 0)))[:, : a.shape[1]]),
    ("every other column", lambda a: a.repeat(2, axis=1)[:, ::2]),
    ("negative row stride", lambda a: np.flipud(np.ascontiguousarray(np.flipud(a)))),
    ("negative column stride", lambda a: np.fliplr(np.ascontiguousarray(np.fliplr(a)))),
    ("column-major", lambda a: np.asfortranarray(a)),
    ("planes (C x H x W seen as H x W x C)",
     lambda a: np.moveaxis(np.ascontiguousarray(np.moveaxis(a, 2, 0)), 0, 2)),
    ("read-only", lambda a: np.frombuffer(a.tobytes(), np.uint8).reshape(a.shape)),
    ("bgr reversed view", lambda a: np.ascontiguousarray(a[..., ::-1])[..., ::-1]),
    ("memoryview", lambda a: memoryview(a)),
]


@pytest.mark.parametrize("name,view", LAYOUTS, ids=[n for n, _ in LAYOUTS])
def test_strided_views_trace_like_the_packed_array(lamp, reference, name, view):
    arr = view(lamp)
    if isinstance(arr, np.ndarray):
        assert np.array_equal(arr, lamp)
    assert_same(limn.trace(arr).to_svg(), reference)


def test_channel_layouts(lamp, reference):
    bgr = np.ascontiguousarray(lamp[..., ::-1])
    assert_same(limn.trace(bgr, channels="bgr").to_svg(), reference)
    opaque = np.full(lamp.shape[:2], 255, np.uint8)
    assert_same(limn.trace(rgba_of(lamp, opaque)).to_svg(), reference)
    assert_same(limn.trace(rgba_of(lamp, opaque), channels="rgba").to_svg(), reference)
    assert_same(limn.trace(rgba_of(bgr, opaque), channels="bgra").to_svg(), reference)
    assert_same(limn.trace(rgba_of(bgr, np.zeros_like(opaque)), channels="bgrx").to_svg(), reference)
    assert_same(limn.trace(lamp, channels="rgb").to_svg(), reference)


def test_grey_arrays_trace_as_grey_rgb(lamp):
    grey = np.ascontiguousarray(lamp[..., 1])
    expected = limn.trace(np.dstack([grey] * 3)).to_svg()
    assert_same(limn.trace(grey).to_svg(), expected)
    assert_same(limn.trace(grey[..., None]).to_svg(), expected)
    assert_same(limn.trace(grey, channels="gray").to_svg(), expected)
    assert_same(limn.trace(np.asfortranarray(grey)).to_svg(), expected)


@pytest.mark.parametrize("background", ["white", "#204080", (10, 200, 30)])
def test_alpha_is_composited_over_the_background(lamp, background):
    rng = np.random.default_rng(7)
    alpha = rng.integers(0, 256, lamp.shape[:2]).astype(np.uint8)
    bg = {"white": (255, 255, 255), "#204080": (0x20, 0x40, 0x80)}.get(background, background)
    a = alpha[..., None].astype(np.uint32)
    shown = (lamp * a + np.array(bg, np.uint32) * (255 - a) + 127) // 255
    expected = limn.trace(shown.astype(np.uint8)).to_svg()
    assert_same(limn.trace(rgba_of(lamp, alpha), background=background).to_svg(), expected)


def test_the_array_is_not_changed(lamp):
    before = lamp.copy()
    limn.trace(lamp)
    assert np.array_equal(lamp, before)


def test_pil_images(lamp, reference):
    Image = pytest.importorskip("PIL.Image")
    assert_same(limn.trace(Image.fromarray(lamp)).to_svg(), reference)


@pytest.mark.parametrize("array,channels,error,message", [
    (np.zeros((10, 10, 3), np.float64), None, limn.ImageError,
     "image must be an array of uint8 pixels (got dtype float64)"),
    (np.zeros((10, 10, 3), np.int16), None, limn.ImageError, "(got dtype int16)"),
    (np.zeros((10, 10, 3), np.int8), None, limn.ImageError, "(got dtype int8)"),
    (np.zeros((10, 10), bool), None, limn.ImageError, "(got dtype bool)"),
    (np.zeros((0, 10, 3), np.uint8), None, limn.ImageError,
     "image too small to trace (10 x 0 pixels; at least 3 x 3 are needed)"),
    (np.zeros((10, 0), np.uint8), None, limn.ImageError, "image too small to trace (0 x 10"),
    (np.zeros((2, 10, 3), np.uint8), None, limn.ImageError, "image too small to trace (10 x 2"),
    (np.zeros((10, 10, 5), np.uint8), None, limn.ImageError,
     "image must have 1, 3 or 4 channels (got 5)"),
    (np.zeros((10, 10, 2), np.uint8), None, limn.ImageError, "(got 2)"),
    (np.zeros((10, 10, 0), np.uint8), None, limn.ImageError, "(got 0)"),
    (np.zeros(100, np.uint8), None, limn.ImageError, "(got 1 dimension)"),
    (np.zeros((4, 4, 4, 3), np.uint8), None, limn.ImageError, "(got 4 dimensions)"),
    (np.zeros((10, 10, 4), np.uint8), "rgb", limn.ImageError,
     "channels='rgb' needs 3 channels per pixel (got 4)"),
    (np.zeros((10, 10, 3), np.uint8), "cmyk", limn.ImageError, "channels must be"),
    (np.zeros((10, 10, 3), object), None, limn.ImageError, "(got dtype object)"),
    (12, None, TypeError, "image must be a NumPy array of uint8 pixels, a path or the bytes"),
    (None, None, TypeError, "(got NoneType)"),
])
def test_bad_arrays(array, channels, error, message):
    with pytest.raises(error) as raised:
        limn.trace(array, channels=channels)
    assert message in str(raised.value)
    if error is limn.ImageError:
        assert isinstance(raised.value, ValueError)


def test_broadcast_rows_are_copied():
    # Every row the same memory (row stride 0): traced as the repeated rows it shows.
    row = np.zeros((1, 40, 3), np.uint8)
    row[0, 10:20] = (200, 0, 0)
    view = np.broadcast_to(row, (30, 40, 3))
    assert view.strides[0] == 0
    assert_same(limn.trace(view).to_svg(), limn.trace(np.ascontiguousarray(view)).to_svg())
