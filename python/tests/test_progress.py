"""The progress keyword: one call a finished iteration on the calling thread,
the same labels with or without it, and an exception it raises (Ctrl-C
included) ending the call."""

import os
import signal
import threading

import numpy as np
import pytest

import tavlin
from conftest import shaded_cube

CUBE = shaded_cube(60, 50, 12)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("options", [{}, {"connectivity": False, "distance": "sid"},
                                     {"mask": np.arange(3000).reshape(60, 50) % 7 != 0}])
def test_progress_reports_every_iteration_and_changes_no_bit(threads, options):
    calls = []
    callers = set()

    def progress(done, total):
        calls.append((done, total))
        callers.add(threading.get_ident())

    labels, info = tavlin.superpixels(CUBE, 40, threads=threads, return_info=True, progress=progress, **options)
    plain, plain_info = tavlin.superpixels(CUBE, 40, threads=threads, return_info=True, **options)
    assert calls == [(done, 10) for done in range(1, 11)]
    assert callers == {threading.get_ident()}
    np.testing.assert_array_equal(labels, plain)
    np.testing.assert_array_equal(info.seeds, plain_info.seeds)


class Stop(Exception):
    pass


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("stop_at", [1, 5, 10])
def test_an_exception_from_progress_ends_the_call_and_propagates(threads, stop_at):
    calls = []

    def progress(done, total):
        calls.append(done)
        if done == stop_at:
            raise Stop(f"stopped at {done}")

    with pytest.raises(Stop, match=f"stopped at {stop_at}"):
        tavlin.superpixels(CUBE, 40, threads=threads, progress=progress)
    assert calls == list(range(1, stop_at + 1))
    # The module is left as it was: the next call runs to the end.
    np.testing.assert_array_equal(tavlin.superpixels(CUBE, 40, threads=threads), tavlin.superpixels(CUBE, 40))


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals need the main thread")
def test_ctrl_c_during_a_call_raises_keyboard_interrupt():
    # SIGINT delivered while the engine runs: the default handler raises
    # KeyboardInterrupt at the engine's next check between iterations.
    calls = []

    def progress(done, total):
        calls.append(done)
        if done == 2:
            os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            tavlin.superpixels(CUBE, 40, progress=progress)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert calls[-1] <= 3 and calls[-1] < 10


@pytest.mark.parametrize("progress", [3, "bar", [print]])
def test_progress_must_be_callable(progress):
    with pytest.raises(TypeError, match=r"progress must be None or a callable taking \(done, total\)\."):
        tavlin.superpixels(CUBE, 40, progress=progress)
