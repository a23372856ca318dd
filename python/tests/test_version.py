"""The package says which version it is: tavlin.__version__ is the project's
VERSION, and an installed copy is the one under test, with metadata (what
pip show prints) that agrees and names the licence."""

import importlib.metadata
import os
import pathlib

import pytest

import tavlin
from conftest import PROJECT_ROOT


def test_version_is_the_projects():
    assert tavlin.__version__ == (PROJECT_ROOT / "VERSION").read_text().strip()


def test_installed_copy_is_under_test():
    site = os.environ.get("TAVLIN_INSTALLED_PACKAGE", "")
    if not site:
        pytest.skip("not run against an installed package (TAVLIN_INSTALLED_PACKAGE names its site-packages)")
    imported = pathlib.Path(tavlin.__file__).resolve().parent
    assert imported == pathlib.Path(site).resolve() / "tavlin"
    distribution = importlib.metadata.distribution("tavlin")
    assert pathlib.Path(distribution.locate_file("tavlin")).resolve() == imported
    metadata = distribution.metadata
    assert metadata["Name"] == "tavlin"
    assert metadata["Version"] == tavlin.__version__
    assert metadata["License"] == "BSD-3-Clause"
    assert metadata["Summary"].startswith("Superpixels for hyperspectral cubes")
    assert any(pathlib.Path(str(f)).name == "LICENSE" for f in distribution.files)
