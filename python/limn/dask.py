"""Tracing many images on a Dask ``distributed`` cluster.

    import limn.dask
    from distributed import Client

    client = Client("tcp://scheduler.example.org:8786")    # a running cluster's scheduler
    outcomes = limn.dask.trace_many(paths, client=client, outdir="/shared/svg", tolerance=10)
    failed = [o for o in outcomes if not o.ok]

Pointing it at a cluster: pass ``client=`` a ``distributed.Client`` connected to the scheduler
(``Client("tcp://host:8786")``), or the scheduler's address itself (``client="tcp://host:8786"``;
a client is then opened for the call and closed after it). With ``client=None`` the current
default client is used (the last ``Client`` created in this process, or the worker's client
inside a task); without one, a ``LocalCluster`` of this machine is started for the call.
Every worker needs limn installed (the same version as the client) and, for paths, the files.

What moves over the network: for each path only the path itself goes to a worker (made
absolute on the client, so the files must be at the same place on every worker: a shared or
replicated file system); the worker reads and decodes the file. With ``outdir=`` the worker
writes the document there (again a path every worker can reach) and only the outcome (the
path written, or the error) comes back, a few hundred bytes per image. Without ``outdir`` the
document text comes back to the client, which then holds every document in memory: use
``outdir`` for large batches. Items given as ``bytes`` (the encoded file, for workers that do
not share the files) or as NumPy arrays (the raw pixels, far larger) are sent to the workers
serialised. No limn.Result crosses the network.

Each trace uses limn.trace's threads option (0, the default: every core of the worker's
machine); when a machine runs one task per core (a worker thread per core, or a process per
core), pass threads=1 so that the tasks do not compete for the cores. The results are the same.

The trace on a worker is limn.trace with the same options, so each document is byte for byte
what a serial limn.trace(item, **options).dumps(format) gives. A failure (a missing or damaged
file, an option the image cannot be traced with, a worker that died) is reported in that
item's Outcome and the other items go on.
"""

import os
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence

import limn

__all__ = ["Outcome", "trace_many"]


@dataclass(frozen=True)
class Outcome:
    """The outcome of one item of trace_many, at the item's position in the input."""

    index: int
    #: The path traced, or "<bytes N>" / "<array N>" for item N given as data.
    source: str
    ok: bool
    #: The document text (without outdir) or the path of the file written (with outdir).
    output: Optional[str] = None
    #: "ExceptionType: message" when not ok, e.g. "ImageError: a.png: damaged PNG: ...".
    error: Optional[str] = None


def _source_of(index: int, item: Any) -> str:
    if isinstance(item, (bytes, bytearray)):
        return f"<bytes {index}>"
    if isinstance(item, (str, os.PathLike)):
        return os.path.abspath(os.fsdecode(item))
    return f"<array {index}>"


def _output_names(sources: Sequence[str], extension: str) -> List[str]:
    """File names in outdir: the source's name with the format's extension; item N as
    item-N; names that would collide get -N added."""
    stems = []
    for i, s in enumerate(sources):
        stems.append(os.path.splitext(os.path.basename(s))[0] if not s.startswith("<")
                     else f"item-{i}")
    counts: Dict[str, int] = {}
    for s in stems:
        counts[s] = counts.get(s, 0) + 1
    return [(s if counts[s] == 1 else f"{s}-{i}") + extension for i, s in enumerate(stems)]


def _trace_batch(batch, outdir, fmt, writer_options, options):
    """Runs on a worker: traces each (index, source, item, name) of the batch."""
    import limn as _limn  # the worker's own import

    out = []
    for index, source, item, name in batch:
        try:
            result = _limn.trace(item, **options)
            if outdir is None:
                output = result.dumps(fmt, **writer_options)
            else:
                os.makedirs(outdir, exist_ok=True)
                output = os.path.join(outdir, name)
                result.write(output, format=fmt, **writer_options)
            out.append(Outcome(index, source, True, output, None))
        except Exception as e:  # reported per item; the batch goes on
            out.append(Outcome(index, source, False, None, f"{type(e).__name__}: {e}"))
    return out


def trace_many(
    items: Iterable[Any],
    client: Any = None,
    outdir: Optional[str] = None,
    *,
    format: str = "svg",
    batch_size: int = 1,
    writer_options: Optional[Dict[str, Any]] = None,
    on_result: Optional[Callable[[Outcome], None]] = None,
    **options: Any,
) -> List[Outcome]:
    """Trace every item on a Dask cluster and return one Outcome per item, in input order.

    items
        Paths (str, os.PathLike), bytes of image files, or NumPy arrays, as limn.trace takes.
    client
        A distributed.Client, a scheduler address ("tcp://host:8786"), or None for the
        default client (or, without one, a LocalCluster started for this call).
    outdir
        When given, each worker writes its document into this folder (NAME.svg for
        NAME.png; "item-N" for data items; -N added to names that collide) and the Outcome
        holds the path; otherwise the Outcome holds the document text.
    format
        The writer (limn.formats()): "svg" or "json".
    batch_size
        Items per Dask task (more per task: less scheduling overhead for small images).
    writer_options
        Options of the writer, as Result.to_svg / to_json take them.
    on_result
        Called on the client with each Outcome as it arrives (in completion order).
    options
        limn.trace's options (tolerance, min_length, ...). Checked here first: a bad option
        raises limn.OptionError before anything is sent.
    """
    limn.validate(**options)
    names = [f[0] for f in limn.formats()]
    if format not in names:
        raise limn.OptionError(f"unknown format '{format}' (the formats are {', '.join(names)})")
    extension = dict((f[0], f[1]) for f in limn.formats())[format]
    if not isinstance(batch_size, int) or batch_size < 1:
        raise limn.OptionError(f"batch_size must be 1 or more (got {batch_size!r})")
    writer_options = dict(writer_options or {})
    if outdir is not None:
        outdir = os.path.abspath(os.fsdecode(outdir))

    items = list(items)
    sources = [_source_of(i, item) for i, item in enumerate(items)]
    out_names = _output_names(sources, extension)
    work = [
        (i, sources[i], sources[i] if not sources[i].startswith("<") else items[i], out_names[i])
        for i in range(len(items))
    ]
    batches = [work[k:k + batch_size] for k in range(0, len(work), batch_size)]

    import distributed

    owned = []  # clients and clusters opened here, closed on the way out
    try:
        if isinstance(client, str):
            client = distributed.Client(client)
            owned.append(client)
        elif client is None:
            try:
                client = distributed.get_client()
            except ValueError:
                cluster = distributed.LocalCluster(dashboard_address=None)
                owned.append(cluster)
                client = distributed.Client(cluster)
                owned.insert(0, client)
        return _run(client, batches, len(items), outdir, format, writer_options, options,
                    on_result)
    finally:
        for o in owned:
            o.close()


def _run(client, batches, count, outdir, fmt, writer_options, options, on_result):
    import distributed

    outcomes: List[Optional[Outcome]] = [None] * count
    # A bounded number of tasks in flight (a few per worker thread), topped up as they
    # finish: a batch of millions of images neither floods the scheduler nor waits on it.
    threads = sum(client.nthreads().values()) if hasattr(client, "nthreads") else 0
    window = max(16, 4 * threads)
    pending = iter(batches)
    futures = {}

    def submit_next():
        batch = next(pending, None)
        if batch is None:
            return None
        # pure=False: every batch runs (a repeated path is traced again, as serially).
        f = client.submit(_trace_batch, batch, outdir, fmt, writer_options, options, pure=False)
        futures[f] = batch
        return f

    first = [f for f in (submit_next() for _ in range(window)) if f is not None]
    running = distributed.as_completed(first)
    for f in running:
        batch = futures.pop(f)
        try:
            got = f.result()
        except Exception as e:  # the task itself failed: its worker died, or the data was lost
            got = [Outcome(i, s, False, None, f"{type(e).__name__}: {e}")
                   for i, s, _item, _name in batch]
        f.release()
        following = submit_next()
        if following is not None:
            running.add(following)
        for o in got:
            outcomes[o.index] = o
            if on_result is not None:
                on_result(o)
    return outcomes  # type: ignore[return-value]
