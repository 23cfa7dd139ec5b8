"""trace() releases the GIL: traces in two threads run at the same time."""

import threading
import time

import limn

from conftest import blocks


def test_two_threads_trace_at_the_same_time():
    images = [blocks(200, 240, seed=s) for s in (3, 4)]
    expected = [limn.trace(img, threads=1).to_svg() for img in images]

    # Each trace's callback records when it runs; with the GIL held through a trace the other
    # thread could not start (or report) until the first one had finished.
    events = []
    lock = threading.Lock()
    results = [None, None]

    def run(k):
        def progress(p):
            with lock:
                events.append((k, time.perf_counter()))
        results[k] = limn.trace(images[k], threads=1, progress=progress).to_svg()

    threads = [threading.Thread(target=run, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected

    first = {k: min(t for j, t in events if j == k) for k in (0, 1)}
    last = {k: max(t for j, t in events if j == k) for k in (0, 1)}
    # Each trace reported before the other one's last report: the two overlapped.
    assert first[0] < last[1] and first[1] < last[0]

    start = time.perf_counter()
    for img in images:
        limn.trace(img, threads=1)
    serial = time.perf_counter() - start
    start = time.perf_counter()
    plain = [threading.Thread(target=limn.trace, args=(img,), kwargs=dict(threads=1))
             for img in images]
    for t in plain:
        t.start()
    for t in plain:
        t.join()
    concurrent = time.perf_counter() - start
    # A figure for the log, not a check: the machine may be busy.
    print(f"two traces: {serial:.2f} s one after the other, {concurrent:.2f} s in two threads "
          f"(x{serial / concurrent:.2f})")


def test_the_main_thread_runs_while_another_thread_traces():
    image = blocks(200, 240, seed=5)
    span = []
    done = threading.Event()

    def run():
        span.append(time.perf_counter())
        limn.trace(image)
        span.append(time.perf_counter())
        done.set()

    t = threading.Thread(target=run)
    t.start()
    ticks = []
    while not done.is_set():
        ticks.append(time.perf_counter())  # Python code of this thread
        time.sleep(0.001)
    t.join()
    # Ticks between the start and the end of the trace: it did not hold the GIL.
    assert any(span[0] < tick < span[1] for tick in ticks)
