"""Threads: the engine's thread count changes no bit and follows threads= and
TAVLIN_NUM_THREADS; the GIL is free during a call, so Python threads run and
call at once; Ctrl-C stops a call between iterations."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

import tavlin
from tavlin import _options
from conftest import PROJECT_ROOT, longest_stall, same_result, shaded_cube

# Large enough that the engine would use 16 threads (one per 65536 values).
CUBE = shaded_cube(300, 200, 60, seed=5)


@pytest.mark.parametrize("distance", ["euclidean", "sam", "sid", "sidtan"])
def test_every_thread_count_gives_the_same_bits(distance):
    cube = CUBE[:120, :90]
    expected = tavlin.superpixels(cube, 150, distance=distance, threads=1, return_info=True)
    for threads in (2, 3, 7, 16, 64):
        same_result(tavlin.superpixels(cube, 150, distance=distance, threads=threads, return_info=True), expected)


PEAK_THREADS = """
import os, sys, threading
sys.path.insert(0, sys.argv[1])
import tavlin
from conftest import shaded_cube
cube = shaded_cube(300, 200, 60, seed=5)  # large enough for 16 engine threads

def peak(threads):
    # The most threads the process had during the call, over those before it.
    before = len(os.listdir("/proc/self/task"))
    call = threading.Thread(target=tavlin.superpixels, args=(cube, 300), kwargs=dict(threads=threads))
    call.start()
    most = 0
    while call.is_alive():
        most = max(most, len(os.listdir("/proc/self/task")))
    call.join()
    return most - before

print(peak(int(sys.argv[2])) if sys.argv[2] != "None" else peak(None))
"""


# The script's cube is 36 million pixels x bands x iterations: by default on
# one thread, as given or as TAVLIN_NUM_THREADS says on more.
@pytest.mark.parametrize("threads, setting, expected", [(1, None, 1), (3, None, 3), (None, "2", 2), (4, "2", 4),
                                                        (None, None, 1)])
def test_threads_and_the_environment_setting_are_honoured(threads, setting, expected):
    # In a process of its own, where no other thread comes or goes.
    env = dict(os.environ)
    env.pop("TAVLIN_NUM_THREADS", None)
    if setting is not None:
        env["TAVLIN_NUM_THREADS"] = setting
    done = subprocess.run([sys.executable, "-c", PEAK_THREADS, str(PROJECT_ROOT / "python" / "tests"), str(threads)],
                          capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    # The calling thread and the engine's workers. A call starts its workers
    # twice (preparation, then segmentation), and a joined worker can still
    # be listed for a moment after it ended, so one more may be seen while
    # the next ones start; a call on one thread starts none.
    peak = int(done.stdout)
    assert expected <= peak <= (expected + 1 if expected > 1 else 1), peak


@pytest.mark.parametrize("rows, cols, bands, cores, expected", [
    (95, 95, 156, 15, 1),      # the scene all threads made slower than one on a busy machine
    (48, 48, 156, 15, 1),
    (250, 250, 156, 15, 1),    # 97.5 million: still one
    (300, 300, 156, 15, 2),    # 140.4 million: a thread a 50 million
    (400, 400, 200, 15, 6),
    (400, 400, 200, 6, 0),     # a thread a core reached: the engine's choice, every core
    (610, 340, 103, 4, 0),
    (2000, 1, 1, 15, 1),       # one band counts as one
    (0, 0, 5, 15, 1),
])
def test_the_default_thread_count_follows_the_work(monkeypatch, rows, cols, bands, cores, expected):
    monkeypatch.delenv("TAVLIN_NUM_THREADS", raising=False)
    monkeypatch.setattr(_options, "hardware_threads", lambda: cores)
    assert _options.default_threads(rows, cols, bands) == expected


@pytest.mark.parametrize("setting, taken", [("3", True), ("1", True), ("0", False), ("", False), ("many", False),
                                            ("-2", False), ("\u00b2", False)])
def test_a_thread_setting_the_engine_takes_leaves_the_count_to_it(monkeypatch, setting, taken):
    monkeypatch.setenv("TAVLIN_NUM_THREADS", setting)
    monkeypatch.setattr(_options, "hardware_threads", lambda: 15)
    assert _options.default_threads(95, 95, 156) == (0 if taken else 1)


def test_the_default_count_never_falls_as_the_work_grows(monkeypatch):
    monkeypatch.delenv("TAVLIN_NUM_THREADS", raising=False)
    monkeypatch.setattr(_options, "hardware_threads", lambda: 32)
    counts = [_options.default_threads(side, side, 100) for side in range(10, 1500, 7)]
    every_core = [32 if count == 0 else count for count in counts]
    assert every_core == sorted(every_core) and every_core[0] == 1 and counts[-1] == 0


def test_two_python_threads_calling_at_once_get_their_own_results():
    cubes = [CUBE[:150], CUBE[150:, :, ::-1] * 2.0]
    options = [dict(distance="sid", threads=3), dict(distance="sam", threads=2)]
    expected = [tavlin.superpixels(c, 200, return_info=True, **o) for c, o in zip(cubes, options)]
    results = [None, None]
    start = threading.Barrier(2)

    def call(i):
        start.wait()
        results[i] = tavlin.superpixels(cubes[i], 200, return_info=True, **options[i])

    callers = [threading.Thread(target=call, args=(i,)) for i in range(2)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    for result, reference in zip(results, expected):
        same_result(result, reference)


def test_another_python_thread_runs_during_a_call():
    # Seconds on one thread.
    stall, duration = longest_stall(lambda: tavlin.superpixels(CUBE, 300, distance="sid", threads=1))
    assert stall < duration / 4, (stall, duration)


def test_ctrl_c_stops_a_call_between_iterations():
    script = textwrap.dedent(f"""
        import os, signal, sys, threading, time
        sys.path.insert(0, {str(PROJECT_ROOT / 'python' / 'tests')!r})
        import tavlin
        from conftest import shaded_cube
        cube = shaded_cube(300, 200, 60, seed=5)
        start = time.perf_counter()
        tavlin.superpixels(cube, 300, distance="sid", threads=1)
        whole = time.perf_counter() - start
        print("whole", whole)
        threading.Timer(whole / 3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.perf_counter()
        try:
            tavlin.superpixels(cube, 300, distance="sid", threads=1)
            print("finished", time.perf_counter() - start)
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - start)
        labels = tavlin.superpixels(cube[:40, :40], 16)
        print("after", labels.max())
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n")
    whole = float(lines[0].split()[1])
    word, seconds = lines[1].split()
    assert word == "interrupted"
    # Signalled a third of the way in, stopped at the next of ten iterations (a
    # KeyboardInterrupt raised only when the call returned would come after the
    # whole call).
    assert float(seconds) < whole / 3 + 0.3 * whole
    assert lines[2].startswith("after ") and int(lines[2].split()[1]) >= 1
