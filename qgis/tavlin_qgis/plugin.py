"""The plugin object: adds the TAVLIN provider to Processing's registry as
QGIS starts (the desktop application and qgis_process alike) and removes it
when the plugin is unloaded."""

from qgis.core import Qgis, QgsApplication, QgsMessageLog

from .package import missing_message
from .provider import TavlinProvider


class TavlinPlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None

    def initProcessing(self):  # noqa: N802 (QGIS's name)
        """Called by QGIS for plugins with hasProcessingProvider=yes, also
        where there is no interface (qgis_process)."""
        if self.provider is None:
            self.provider = TavlinProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()
        missing = missing_message()
        if missing is not None:
            QgsMessageLog.logMessage(missing, "TAVLIN", Qgis.Warning)
            if self.iface is not None:
                self.iface.messageBar().pushMessage("TAVLIN", missing, Qgis.Warning, 0)

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
