"""TAVLIN for QGIS: a Processing provider whose algorithms run the Python
package tavlin (superpixels of hyperspectral rasters, their features and
their hierarchy) on raster layers."""


def classFactory(iface):  # noqa: N802 (QGIS's name)
    """The plugin object QGIS asks a plugin's package for."""
    from .plugin import TavlinPlugin
    return TavlinPlugin(iface)
