"""Builds the extension tavlin._tavlin with the project's CMake build (target
tavlin_python) for the interpreter running this script; the package's
metadata is in pyproject.toml, its version in VERSION.

CMake's own environment variables choose the generator (CMAKE_GENERATOR,
e.g. "Ninja Multi-Config" or "Visual Studio 17 2022", and
CMAKE_GENERATOR_PLATFORM); single- and multi-configuration generators alike
build Release, and the module lands in <build>/python/tavlin either way."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DBUILD_TESTING=OFF", "-DTAVLIN_OCTAVE=OFF", "-DTAVLIN_MATLAB=OFF", "-DTAVLIN_PYTHON=ON",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.run(["cmake", "--build", str(build_dir), "--config", "Release", "--target", "tavlin_python",
                        "-j", jobs], check=True)
        built = sorted((build_dir / "python" / "tavlin").glob("_tavlin*" + (".pyd" if os.name == "nt" else ".so")))
        if not built:
            sys.exit("the CMake build made no tavlin._tavlin (see its messages on Python and pybind11 above)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)
        # tavlin.__version__, which the CMake build writes from VERSION.
        shutil.copyfile(build_dir / "python" / "tavlin" / "_version.py", target.parent / "_version.py")


setup(ext_modules=[Extension("tavlin._tavlin", sources=[])], cmdclass={"build_ext": CMakeBuild})
