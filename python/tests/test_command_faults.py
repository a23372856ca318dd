"""The tavlin command under faults: no output replaces an input, nothing is
read beyond what was asked (no VRT, no network name, no data past a short
file), a scene too large or out of memory fails alone with the sizes, a
file cut short while read is an error (not SIGBUS), outputs are moved all
or none, stale partial folders of killed runs are removed, and the small
faults give clear one-line messages."""

import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")

import tavlin  # noqa: E402
from tavlin import _batch, _cli, _raster_read  # noqa: E402

import command_scenes as scenes  # noqa: E402


def run(*arguments):
    return _cli.main([str(a) for a in arguments])


def messages(capsys):
    return [line for line in capsys.readouterr().err.splitlines() if line.startswith("tavlin: ")]


# ---------------------------------------------------------------------------
# No output replaces an input

def test_an_output_named_as_another_input_fails_that_scene_and_keeps_the_input(tmp_path, capsys):
    scene = str(tmp_path / "x.tif")
    scenes.write_geotiff(scene)
    victim = tmp_path / "x_labels.tif"
    scenes.write_geotiff(str(victim), seed=5)
    before = victim.read_bytes()
    # x's labels would be x_labels.tif, the second input: x fails, the
    # second input is segmented as it was.
    assert run("segment", scene, victim, "-n", 10, "--out", tmp_path, "--overwrite") == 1
    err = messages(capsys)
    assert any(f"{scene}: its output {victim} would replace the input {victim}" in line for line in err), err
    assert victim.read_bytes() == before
    assert (tmp_path / "x_labels_labels.tif").exists()


@pytest.mark.parametrize("name", ["hard link", "symbolic link", "mask"])
def test_an_output_that_is_an_input_by_another_name_is_refused(tmp_path, capsys, name):
    scene = str(tmp_path / "a.tif")
    scenes.write_geotiff(scene)
    out = tmp_path / "out"
    out.mkdir()
    other = tmp_path / "b.tif"
    scenes.write_geotiff(str(other), seed=3)
    if name == "hard link":
        os.link(other, out / "a_labels.tif")
        arguments = [scene, other]
    elif name == "symbolic link":
        os.symlink(other, out / "a_labels.tif")
        arguments = [scene, other]
    else:
        np.save(tmp_path / "keep.npy", np.ones((36, 30)))
        os.link(tmp_path / "keep.npy", out / "a_labels.tif")
        arguments = [scene, "--mask", tmp_path / "keep.npy"]
    before = other.read_bytes() if name != "mask" else (tmp_path / "keep.npy").read_bytes()
    assert run("segment", *arguments, "-n", 10, "--out", out, "--overwrite") == 1
    assert any("would replace the input" in line for line in messages(capsys))
    after = other.read_bytes() if name != "mask" else (tmp_path / "keep.npy").read_bytes()
    assert after == before
