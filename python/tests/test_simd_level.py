"""The engine's vector level: read back with tavlin.simd_level(), lowered for
a process by TAVLIN_SIMD_LEVEL, never one the processor lacks, and the same
bits at every level."""

import hashlib
import os
import subprocess
import sys

import pytest

import tavlin

LEVELS = ("portable", "sse2", "avx2", "avx512")

# Prints the process's level and a digest of the labels and seeds of each kind,
# and of a hierarchy's levels and merge costs from those labels.
RUN = """
import hashlib, sys
sys.path.insert(0, sys.argv[1])
import numpy as np, tavlin
from conftest import shaded_cube
cube = shaded_cube(70, 60, 23, seed=3)
digest = hashlib.sha256()
for distance in tavlin.DISTANCES:
    labels, info = tavlin.superpixels(cube, 60, distance=distance, threads=2, return_info=True)
    digest.update(labels.tobytes())
    digest.update(info.seeds.tobytes())
    levels = tavlin.hierarchy(cube, labels, [30, 10], distance=distance, threads=2)
    digest.update(levels.labels.tobytes())
    digest.update(levels.merge_cost.tobytes())
print(tavlin.simd_level(), digest.hexdigest())
"""


def run_with(setting):
    env = dict(os.environ)
    env.pop("TAVLIN_SIMD_LEVEL", None)
    if setting is not None:
        env["TAVLIN_SIMD_LEVEL"] = setting
    tests = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", RUN, tests], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    level, digest = done.stdout.split()
    return level, digest


def test_the_level_is_one_of_the_four():
    assert tavlin.simd_level() in LEVELS


def test_every_forced_level_gives_the_same_bits_and_none_above_the_processor():
    best, expected = run_with(None)
    assert best == tavlin.simd_level() or "TAVLIN_SIMD_LEVEL" in os.environ
    for setting in LEVELS:
        level, digest = run_with(setting)
        # A forced level runs where this processor has it; above the widest
        # it has (AVX-512 on most machines), the widest runs instead.
        assert level == (setting if LEVELS.index(setting) <= LEVELS.index(best) else best), (setting, level)
        assert digest == expected, setting
    # A value that names no level changes nothing.
    assert run_with("fastest") == (best, expected)
