"""limn.trace end to end: the command line's documents, options and their errors, progress
and cancelling, results and writers."""

import json
import re
import subprocess

import numpy as np
import pytest

import limn

from conftest import assert_same


def cli_document(cli, path, tmp_path, fmt, args=()):
    out = tmp_path / f"cli.{fmt}"
    subprocess.run([cli, str(path), "-q", "-o", str(out), *args], check=True)
    return out.read_text()


# (command-line arguments, the same as trace options)
CLI_CASES = [
    ((), {}),
    (("-t", "12", "-m", "10", "-c", "3"), dict(tolerance=12, min_length=10, curve_tolerance=3)),
    (("-t", "0", "-m", "0"), dict(tolerance=0, min_length=0)),
    (("--geometry", "pixel-centres", "-t", "9"), dict(geometry="pixel-centres", tolerance=9)),
    (("--geometry", "exact", "-c", "2"), dict(geometry="exact", curve_tolerance=2)),
    (("--speckle", "40", "--max-outlines", "500000"), dict(speckle=40, max_outlines=500000)),
    (("--fit", "shared", "-t", "7"), dict(fit="shared", tolerance=7)),
    (("--tile", "16", "--threads", "3"), dict(tile_size=16, threads=3)),
]


@pytest.mark.parametrize("args,options", CLI_CASES)
@pytest.mark.parametrize("image", ["clip_lamp.png", "icon_tango_terminal32.png",
                                   "nested_slit_40x30.png"])
def test_array_trace_matches_the_command_line(cli, data, tmp_path, image, args, options):
    path = data / image
    cli_json = cli_document(cli, path, tmp_path, "json", args)
    # The command line's geometry when none is given (the library's default).
    options = dict(dict(geometry=json.loads(cli_json)["geometry"]), **options)
    pixels = limn.load_image(path)
    result = limn.trace(pixels, **options)
    assert_same(result.to_svg(), cli_document(cli, path, tmp_path, "svg", args))
    # The command line's --precision (2 by default) applies to JSON too.
    assert_same(result.to_json(precision=2), cli_json)
    # A path traces as its decoded pixels do.
    assert_same(limn.trace(path, **options).to_svg(), result.to_svg())


def undated(doc):
    """A document without the creation date that PDF and EPS carry."""
    if isinstance(doc, str):
        doc = doc.encode()
    return re.sub(rb"CreationDate[^\n]*", b"", doc)


# (command-line arguments, the same as writer options)
WRITER_CASES = [
    ((), {}),
    (("--precision", "4", "--svg-mode", "cutout", "--group-colors", "--id-prefix", "r"),
     dict(precision=4, mode="cutout", group_colors=True, id_prefix="r")),
    (("--dpi", "150", "--precision", "1"), dict(dpi=150, precision=1)),
]


@pytest.mark.parametrize("args,writer_options", WRITER_CASES)
@pytest.mark.parametrize("fmt", [f[0] for f in limn.formats()])
def test_every_format_matches_the_command_line(cli, lamp_path, tmp_path, fmt, args,
                                               writer_options):
    # The command line fits shared boundaries when --svg-mode is cutout (for every format).
    cutout = writer_options.get("mode") == "cutout"
    result = limn.trace(lamp_path, fit="shared" if cutout else "smooth")
    accepted = {"svg": {"precision", "mode", "group_colors", "id_prefix"},
                "json": {"precision"}, "pdf": {"mode", "dpi"}, "eps": {"mode", "dpi"},
                "dxf": {"precision"}, "geojson": {"precision"}}.get(fmt, set())
    # The command line's defaults where they are not the library's: --precision 2 for JSON.
    options = dict(precision=2) if fmt == "json" else {}
    options.update({k: v for k, v in writer_options.items() if k in accepted})
    out = tmp_path / f"cli.{fmt}"
    subprocess.run([cli, str(lamp_path), "-q", "-f", fmt, "-o", str(out), *args], check=True)
    doc = result.dumps(fmt, **options)
    assert_same(undated(doc), undated(out.read_bytes()))
    written = tmp_path / f"py.{fmt}"
    result.write(written, **options)
    assert_same(undated(written.read_bytes()), undated(out.read_bytes()))
    assert_same(undated(getattr(result, f"to_{fmt}")(**options)), undated(doc))


def test_defaults_are_the_librarys():
    assert limn.DEFAULTS == dict(tolerance=5, min_length=4, max_outlines=1000000,
                                 curve_tolerance=1, speckle=limn.DEFAULTS["speckle"],
                                 geometry="exact", fit="smooth", background="white",
                                 threads=0, tile_size=-1, previews=())
    assert limn.DEFAULTS["speckle"] > 1


@pytest.mark.parametrize("options,error,message", [
    (dict(tolerance=101), limn.OptionError, "tolerance must be between 0 and 100 (got 101)"),
    (dict(tolerance=-1), limn.OptionError, "tolerance must be between 0 and 100 (got -1)"),
    (dict(min_length=1000001), limn.OptionError,
     "min_length must be between 0 and 1000000 (got 1000001)"),
    (dict(max_outlines=-5), limn.OptionError,
     "max_outlines must be between 0 and 2000000000 (got -5)"),
    (dict(max_outlines=2**64), limn.OptionError,
     f"max_outlines must be between 0 and 2000000000 (got {2**64})"),
    (dict(curve_tolerance=1001), limn.OptionError,
     "curve_tolerance must be between 0 and 1000 (got 1001)"),
    (dict(speckle=-2), limn.OptionError, "speckle must be between -1 and 1000000 (got -2)"),
    (dict(threads=-2**40), limn.OptionError, f"threads must be between 0 and 1024 (got {-2**40})"),
    (dict(tile_size=8), limn.OptionError, "tile_size must be 0 (one tile) or between 16"),
    (dict(geometry="round"), limn.OptionError, "geometry must be 'exact' or 'pixel-centres'"),
    (dict(fit="tight"), limn.OptionError, "fit must be 'smooth' or 'shared' (got 'tight')"),
    (dict(background="mauve-ish"), limn.OptionError, "background must be a colour"),
    (dict(background=(0, 0, 256)), limn.OptionError, "background must be a colour"),
    (dict(previews=["regions", "x"]), limn.OptionError, "previews must name"),
    (dict(tolerance=2.5), TypeError, "tolerance must be a whole number (got 2.5)"),
    (dict(threads=True), TypeError, "threads must be a whole number (got True)"),
    (dict(tolerance="5"), TypeError, "tolerance must be a whole number"),
])
def test_bad_options_name_the_option(lamp, options, error, message):
    with pytest.raises(error) as raised:
        limn.trace(lamp, **options)
    assert message in str(raised.value)
    with pytest.raises(error):
        limn.validate(**options)
    if error is limn.OptionError:
        assert isinstance(raised.value, ValueError)


def test_validate_accepts_good_options_and_refuses_unknown_names():
    limn.validate(tolerance=0, min_length=0, max_outlines=0, speckle=-1, background="#fff",
                  geometry="pixel-centres", previews="curves", threads=1024)
    with pytest.raises(TypeError, match="unknown option 'tolerence'"):
        limn.validate(tolerence=3)
    with pytest.raises(TypeError):
        limn.trace(np.zeros((5, 5, 3), np.uint8), tolerence=3)


def test_trace_failures_raise_their_own_errors(lamp):
    with pytest.raises(limn.OutlineLimit, match="more than 1 outlines; raise max_outlines"):
        limn.trace(lamp, max_outlines=1)


def test_progress_reports_and_cancels(busy):
    seen = []
    result = limn.trace(busy, progress=lambda p: seen.append((p.stage, p.fraction)))
    assert result.region_count > 0 and seen
    assert all(0.0 <= f <= 1.0 for _, f in seen)
    assert seen[-1][1] == 1.0

    calls = []

    def cancel(p):
        calls.append(p)
        return len(calls) < 3

    with pytest.raises(limn.Cancelled, match="cancelled"):
        limn.trace(busy, progress=cancel)
    assert len(calls) == 3  # nothing more once it said stop


def test_an_exception_in_the_callback_ends_the_trace_and_is_raised(busy):
    calls = []

    def fail(p):
        calls.append(p)
        raise ZeroDivisionError("from the callback")

    with pytest.raises(ZeroDivisionError, match="from the callback"):
        limn.trace(busy, progress=fail)
    assert len(calls) == 1
    with pytest.raises(TypeError, match="progress must be a callable"):
        limn.trace(busy, progress=3)


def test_ctrl_c_stops_a_trace_without_a_callback(busy):
    import _thread
    import signal
    import threading

    from conftest import blocks

    # A trace on the main thread that takes far longer than the delay: one piece on one
    # thread (in tiles on every core it can end before the delay).
    image = np.tile(blocks(200, 200, seed=9), (3, 3, 1))
    # A process started in the background ignores SIGINT, and interrupt_main then does
    # nothing: Python's own handler is put in place for the test.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.1, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            limn.trace(image, tile_size=0, threads=1)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)


def test_files_and_their_errors(data, lamp, lamp_path, tmp_path):
    from_path = limn.trace(lamp_path)
    # A file is traced while it decodes; the pixels given whole trace the same.
    assert_same(limn.trace(lamp).to_svg(), from_path.to_svg())
    assert_same(limn.trace(str(lamp_path)).to_svg(), from_path.to_svg())
    assert_same(limn.trace(lamp_path.read_bytes()).to_svg(), from_path.to_svg())
    assert_same(limn.trace(bytearray(lamp_path.read_bytes())).to_svg(), from_path.to_svg())

    with pytest.raises(FileNotFoundError) as missing:
        limn.trace(tmp_path / "none.png")
    assert missing.value.filename == str(tmp_path / "none.png")
    with pytest.raises(OSError, match="is a directory"):
        limn.trace(tmp_path)
    damaged = tmp_path / "damaged.png"
    damaged.write_bytes(lamp_path.read_bytes()[:400])
    with pytest.raises(limn.ImageError, match=r"damaged\.png: damaged PNG"):
        limn.trace(damaged)
    with pytest.raises(limn.ImageError, match="not a PNG, JPEG"):
        limn.trace(b"no image format starts like this")
    with pytest.raises(limn.ImageError, match="channels applies to arrays"):
        limn.trace(lamp_path, channels="bgr")


def test_regions_describe_the_tree(lamp):
    result = limn.trace(lamp)
    regions = result.regions
    assert len(regions) == len(result) > 1
    assert (result.width, result.height) == (194, 269)
    assert result.region_count == sum(not r.is_frame for r in regions)
    assert regions[0].parent == -1 and regions[0].depth == 0
    for r in regions:
        assert r.index == regions.index(r) if r.index < 3 else True
        assert 0 <= r.color <= 0xFFFFFF and r.hex == f"#{r.color:06x}"
        pts = r.points
        assert pts.dtype == np.float64 and pts.ndim == 2 and pts.shape[1] == 2
        if len(pts):
            assert (len(pts) - 1) % 3 == 0
            assert tuple(pts[0]) == tuple(pts[-1])
        for h in r.holes:
            assert regions[h].parent == r.index and regions[h].depth == r.depth + 1
        assert len(r.steps) > 0
    assert result[-1].index == len(result) - 1
    with pytest.raises(IndexError):
        result[len(result)]
    assert sum(len(r.points) // 3 for r in regions) == result.segment_count
    # 194 x 269 pixels in tiles of 64: 4 x 5 of them.
    assert limn.trace(lamp, tile_size=64).tile_count == 20
    assert limn.trace(lamp, tile_size=0).tile_count == 1

    # The arrays are read-only views that keep the result alive.
    pts = result[1].points
    with pytest.raises(ValueError):
        pts[0, 0] = 5.0
    first = pts.copy()
    del result, regions
    assert np.array_equal(pts, first)


def test_exact_geometry_owns_every_pixel_once(lamp):
    result = limn.trace(lamp, geometry="exact")
    assert result.geometry == "exact"
    assert sum(r.area for r in result.regions if not r.is_frame) == lamp.shape[0] * lamp.shape[1]
    counts = [limn.trace(lamp, speckle=s).region_count for s in (0, 12, 200)]
    assert counts[0] > counts[1] > counts[2] >= 1
    assert limn.trace(lamp, geometry="pixel-centres").geometry == "pixel-centres"


def test_writers(lamp, tmp_path):
    result = limn.trace(lamp, previews=["regions", "curves"])
    assert [f[0] for f in limn.formats()][:2] == ["svg", "json"]
    assert result.dumps("svg") == result.to_svg()
    assert result.dumps("json", precision=2) == result.to_json(precision=2)
    doc = json.loads(result.to_json())
    assert (doc["width"], doc["height"]) == (194, 269)
    assert result.to_svg(precision=0) != result.to_svg()
    assert 'id="p1"' in result.to_svg(id_prefix="p")

    assert result.write(tmp_path / "a.svg") == "svg"
    assert (tmp_path / "a.svg").read_text() == result.to_svg()
    assert result.write(tmp_path / "a.json") == "json"
    assert (tmp_path / "a.json").read_text() == result.to_json()
    assert result.write(tmp_path / "noext") == "svg"
    assert result.write(tmp_path / "b.txt", format="json") == "json"
    with pytest.raises(limn.OptionError, match="unknown output extension"):
        result.write(tmp_path / "a.dxf2")
    with pytest.raises(limn.OptionError, match="unknown format 'tiff'"):
        result.dumps("tiff")
    with pytest.raises(OSError):
        result.write(tmp_path / "no" / "such" / "dir.svg")
    with pytest.raises(TypeError, match="the json writer has no option 'mode'"):
        result.to_json(mode="cutout")
    with pytest.raises(limn.OptionError, match="precision must be between 0 and 8"):
        result.to_svg(precision=9)
    with pytest.raises(TypeError, match="the dxf writer has no option 'dpi'"):
        result.to_dxf(dpi=300)
    with pytest.raises(limn.OptionError, match="dpi must be between 1 and 100000"):
        result.to_pdf(dpi=0)
    assert isinstance(result.to_pdf(), bytes) and result.to_pdf().startswith(b"%PDF")
    assert isinstance(result.dumps("pdf"), bytes)
    assert result.to_eps(dpi=144) != result.to_eps()

    regions = result.preview("regions")
    assert regions.shape == (269, 194, 4) and regions.dtype == np.uint8
    result.write_preview("curves", tmp_path / "curves.png")
    assert limn.load_image(tmp_path / "curves.png").shape == (269, 194, 3)
    with pytest.raises(limn.OptionError, match="outlines preview was not rendered"):
        result.preview("outlines")
