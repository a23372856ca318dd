"""The Python package's build backend: setuptools' own (setuptools.build_meta),
which runs setup.py and its CMake build, with one addition. Building a wheel
needs CMake 3.18 or later, which is not among the requirements pyproject.toml
declares: a package index would then be needed even where CMake is installed,
and an offline build (pip wheel --no-index) could not start. So the cmake
package is asked for here, only when no cmake that new is on PATH."""

import re
import shutil
import subprocess

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403 (every hook setuptools defines)

CMAKE_REQUIREMENT = "cmake>=3.18"
OLDEST_CMAKE = (3, 18)


def cmake_on_path_version():
    """The version of the cmake on PATH as a tuple of numbers, or None when
    there is none or it does not say."""
    cmake = shutil.which("cmake")
    if cmake is None:
        return None
    try:
        output = subprocess.run([cmake, "--version"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    found = re.search(r"version (\d+)\.(\d+)", output)
    return (int(found.group(1)), int(found.group(2))) if found else None


def cmake_requirements():
    version = cmake_on_path_version()
    return [] if version is not None and version >= OLDEST_CMAKE else [CMAKE_REQUIREMENT]


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings) + cmake_requirements()


def get_requires_for_build_editable(config_settings=None):
    return _setuptools.get_requires_for_build_editable(config_settings) + cmake_requirements()
