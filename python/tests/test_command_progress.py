"""The tavlin command's progress line, driven in a pseudo-terminal: every
stage of a scene shown as it runs (reading, iterations, the connectivity
pass, each output), the line never standing still for long while the
command works; nothing drawn when the output is no terminal or with -q,
and -v's line for each stage on any output."""

import os
import re
import select
import subprocess
import sys
import time

import pytest

pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")

import command_scenes as scenes  # noqa: E402


@pytest.fixture(scope="module")
def large_scene(tmp_path_factory):
    """A scene the command takes several seconds over on one thread."""
    path = str(tmp_path_factory.mktemp("large") / "fields.img")
    scenes.write_envi_cube(path, scenes.field_cube(1000, 1000, 64, border=0.1), bad=(3, 4))
    return path


def command(*arguments):
    return [sys.executable, "-m", "tavlin"] + [str(a) for a in arguments]


def in_terminal(arguments):
    """Runs the command with stdout and stderr on a pseudo-terminal; returns
    its exit status and every update it drew, as (time read, text), the
    line's rewrites (carriage returns) and its lines apart."""
    master, slave = os.openpty()
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    updates = []
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 1 << 16)
            except OSError:  # the terminal closed: the command ended
                break
            if not data:
                break
            now = time.monotonic()
            for piece in re.split(rb"[\r\n]", data):
                if piece.strip():
                    updates.append((now, piece.decode(errors="replace").strip()))
    finally:
        process.wait()
        os.close(master)
    return process.returncode, updates


def test_every_stage_is_shown_and_the_line_never_stands_still(large_scene, tmp_path):
    status, updates = in_terminal(command("segment", large_scene, "-n", 4000, "--threads", 1, "--distance", "sid",
                                          "--polygons", "--features", "--quicklook", "--out", tmp_path))
    assert status == 0, updates[-5:]
    texts = [text for _, text in updates]
    # Real progress: the bytes read and the iterations count up, and each
    # stage appears in its order.
    read = [int(m.group(1)) for m in (re.search(r"reading (\d+)/\d+ MB", t) for t in texts) if m]
    assert len(set(read)) >= 2 and read == sorted(read)
    iterations = [int(m.group(1)) for m in (re.search(r"iteration (\d+)/10", t) for t in texts) if m]
    assert set(iterations) >= {1, 5, 10} and iterations == sorted(iterations)
    # The labels are written first; the other outputs side by side after
    # them, the mean spectra after their polygons.
    marks = ["reading", "iteration 1/10", "connectivity pass", "writing labels", "writing polygons",
             "writing the mean spectra", "writing features", "writing the quick look"]
    firsts = dict((mark, next((i for i, t in enumerate(texts) if mark in t), None)) for mark in marks)
    assert None not in firsts.values(), firsts
    in_turn = [firsts[mark] for mark in marks[:4]]
    assert in_turn == sorted(in_turn)
    assert all(firsts[mark] > firsts["writing labels"] for mark in marks[4:])
    assert firsts["writing the mean spectra"] > firsts["writing polygons"]
    assert any(re.search(r"\d+:\d\d elapsed, about \d+:\d\d left", t) for t in texts)
    # The elapsed time moves on while a stage cannot report: the line is
    # redrawn at least every 2 s from the first update to the last.
    times = [when for when, _ in updates]
    assert times[-1] - times[0] > 1.0
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    assert max(gaps) <= 2.0, max(gaps)
    assert any("superpixels (1000 x 1000, 62 bands)" in t for t in texts)


@pytest.fixture(scope="module")
def small_scene(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("small") / "swath.img")
    scenes.write_envi(path, rows=60, cols=70, bands=12)
    return path


def test_nothing_is_drawn_off_a_terminal_and_verbose_lines_are_plain(small_scene, tmp_path):
    for flags, stages_listed in (((), False), (("-v",), True)):
        out = tmp_path / "-".join(flags or ("plain",))
        done = subprocess.run(command("segment", small_scene, "-n", 20, "--polygons", "--out", out, *flags),
                              capture_output=True, check=True)
        assert b"\r" not in done.stdout + done.stderr
        assert b"elapsed" not in done.stderr
        assert b"swath.img: " in done.stdout
        listed = [line for line in done.stderr.decode().splitlines() if re.search(r" in \d+\.\d s$", line)]
        if stages_listed:
            assert [line.split(": ", 1)[1].split(",")[0].split(" in ")[0] for line in listed][:3] == [
                "read 0 MB", "clustering", "connectivity pass"]
            assert any("writing polygons" in line for line in listed)
        else:
            assert listed == []


def test_quiet_draws_nothing_on_a_terminal(small_scene, tmp_path):
    status, updates = in_terminal(command("segment", small_scene, "-n", 20, "-q", "--out", tmp_path))
    assert status == 0
    assert updates == []
    assert os.path.exists(tmp_path / "swath_labels.tif")
    status, updates = in_terminal(command("segment", small_scene, "-n", 20, "--out", tmp_path / "shown"))
    assert status == 0 and any("elapsed" in text for _, text in updates)


def test_quiet_and_verbose_exclude_each_other(small_scene, tmp_path):
    done = subprocess.run(command("segment", small_scene, "-n", 20, "-q", "-v", "--out", tmp_path),
                          capture_output=True)
    assert done.returncode == 2 and b"not allowed with argument" in done.stderr
