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


# A band-sequential int16 cube, as GDAL reads one band after another: the
# engine copies it into pixel order before the first iteration.
BAND_SEQUENTIAL = np.ascontiguousarray(np.round(CUBE * 1000).astype(np.int16).transpose(2, 0, 1)).transpose(1, 2, 0)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("cube", [CUBE, BAND_SEQUENTIAL], ids=["doubles", "band-sequential int16"])
def test_interrupt_is_asked_from_the_calling_thread_and_changes_no_bit(threads, cube):
    callers = []
    reports = []

    def interrupt():
        callers.append((threading.get_ident(), len(reports)))
        return False

    labels = tavlin.superpixels(cube, 40, threads=threads, interrupt=interrupt,
                                progress=lambda done, total: reports.append(done))
    np.testing.assert_array_equal(labels, tavlin.superpixels(cube, 40, threads=threads))
    assert {ident for ident, _ in callers} == {threading.get_ident()}
    # Asked while the cube is prepared, then before each iteration but the
    # first, just ahead of the report of the one before: before any report,
    # the preparation's questions and the second iteration's.
    before = [ident for ident, seen in callers if seen == 0]
    assert len(before) >= 2 and len(callers) == len(before) + 8
    assert [seen for _, seen in callers[len(before):]] == list(range(1, 9))


@pytest.mark.parametrize("answer", ["raise", "true"])
@pytest.mark.parametrize("cube", [CUBE, BAND_SEQUENTIAL], ids=["doubles", "band-sequential int16"])
def test_an_interrupt_during_the_preparation_ends_the_call_before_any_iteration(answer, cube):
    reports = []

    def interrupt():
        if answer == "raise":
            raise Stop("canceled")
        return True

    expected = Stop if answer == "raise" else KeyboardInterrupt
    with pytest.raises(expected):
        tavlin.superpixels(cube, 40, threads=2, interrupt=interrupt, progress=lambda done, total: reports.append(done))
    assert reports == []


def test_interrupt_off_the_main_thread_stops_the_call():
    # Signals reach the main thread only; the callable reaches any thread.
    outcome = {}

    def work():
        try:
            tavlin.superpixels(BAND_SEQUENTIAL, 40, interrupt=lambda: True)
        except BaseException as error:  # noqa: B902 (looked at below)
            outcome["error"] = error

    worker = threading.Thread(target=work)
    worker.start()
    worker.join(60)
    assert isinstance(outcome.get("error"), KeyboardInterrupt)


@pytest.mark.parametrize("interrupt", [1, "stop"])
def test_interrupt_must_be_callable(interrupt):
    with pytest.raises(TypeError, match="interrupt"):
        tavlin.superpixels(CUBE, 40, interrupt=interrupt)
