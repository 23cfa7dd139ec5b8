"""limn.dask.trace_many on a LocalCluster of two worker processes."""

import numpy as np
import pytest

import limn

distributed = pytest.importorskip("distributed")
import limn.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture
def batch(data, tmp_path):
    damaged = tmp_path / "damaged.png"
    damaged.write_bytes((data / "clip_lamp.png").read_bytes()[:500])
    return [data / "clip_lamp.png", damaged, data / "icon_tango_terminal32.png",
            str(data / "nested_slit_40x30.png"), tmp_path / "missing.png"]


OPTIONS = dict(tolerance=8, min_length=6)


def serial(item, fmt="svg"):
    return limn.trace(item, **OPTIONS).dumps(fmt)


def test_results_equal_the_serial_ones_and_failures_stay_per_item(client, batch):
    seen = []
    outcomes = limn.dask.trace_many(batch, client=client, on_result=seen.append, **OPTIONS)
    assert [o.index for o in outcomes] == list(range(len(batch)))
    assert sorted(o.index for o in seen) == list(range(len(batch)))
    assert [o.ok for o in outcomes] == [True, False, True, True, False]
    for o, item in zip(outcomes, batch):
        assert o.source == str(item)
        if o.ok:
            assert o.output == serial(item) and o.error is None
    assert outcomes[1].error.startswith("ImageError: ") and "damaged PNG" in outcomes[1].error
    assert outcomes[4].error.startswith("FileNotFoundError: ")


def test_outdir_gets_the_documents(client, batch, data, tmp_path):
    out = tmp_path / "out"
    items = batch + [data / "clip_lamp.png"]  # the same name twice
    outcomes = limn.dask.trace_many(items, client=client, outdir=out, format="json",
                                    batch_size=2, **OPTIONS)
    written = {o.index: o.output for o in outcomes if o.ok}
    assert sorted(written) == [0, 2, 3, 5]
    assert written[0] == str(out / "clip_lamp-0.json")
    assert written[5] == str(out / "clip_lamp-5.json")
    assert written[2] == str(out / "icon_tango_terminal32.json")
    for i, path in written.items():
        assert open(path).read() == serial(items[i], "json")
    assert sorted(p.name for p in out.iterdir()) == sorted(p.split("/")[-1]
                                                           for p in written.values())


def test_bytes_and_arrays_go_to_the_workers(client, data, lamp):
    raw = (data / "clip_lamp.png").read_bytes()
    outcomes = limn.dask.trace_many([raw, lamp, b"not an image"], client=client, **OPTIONS)
    assert [o.source for o in outcomes] == ["<bytes 0>", "<array 1>", "<bytes 2>"]
    assert outcomes[0].output == outcomes[1].output == serial(lamp)
    assert not outcomes[2].ok and "not a PNG, JPEG" in outcomes[2].error


def test_bad_options_fail_before_anything_is_sent(client, batch):
    with pytest.raises(limn.OptionError, match="tolerance must be between 0 and 100"):
        limn.dask.trace_many(batch, client=client, tolerance=500)
    with pytest.raises(limn.OptionError, match="unknown format"):
        limn.dask.trace_many(batch, client=client, format="tiff")
    assert limn.dask.trace_many([], client=client) == []
