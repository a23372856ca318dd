"""The Python package tavlin, as QGIS's Python finds it: imported on first
use, and a message saying how to install it where it is missing."""

import sys

_HOW = ("install it for QGIS's Python ({python}): the wheel "
        "('python3 -m pip install --user --break-system-packages tavlin-<version>-*.whl'), or set PYTHONPATH "
        "to a build's python folder in Settings > Options > System > Environment; see docs/qgis.md")


def missing_message():
    """None when tavlin imports, else what is wrong and what to do."""
    try:
        import tavlin._batch  # noqa: F401 (the package and the command's code)
    except ImportError as error:
        return (f"the Python package tavlin cannot be imported ({error}); " +
                _HOW.format(python=sys.executable or "python3"))
    return None
