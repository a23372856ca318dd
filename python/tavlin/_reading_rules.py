"""What the tavlin command (and the tiled call's file sources) may read:
the GDAL drivers a raster is opened with, and whether VRT files and network
names are taken. A VRT names other files (a raw band over any file the user
can read puts that file's bytes in the outputs) and /vsicurl/ and its kin
make network requests, so both are off unless asked for."""

import dataclasses

# The GDAL drivers a raster is opened with by default: formats of imaging
# spectrometers and their products that hold their values themselves (or,
# as ENVI and EHdr, in the data file beside their header).
DEFAULT_DRIVERS = ("GTiff", "ENVI", "EHdr", "HFA", "netCDF", "HDF5", "HDF5Image", "HDF4", "HDF4Image",
                   "JP2OpenJPEG", "PNG", "JPEG", "PCIDSK")

# GDAL's virtual file systems that reach the network.
NETWORK_PREFIXES = ("/vsicurl", "/vsis3", "/vsigs", "/vsiaz", "/vsiadls", "/vsioss", "/vsiswift", "/vsihdfs",
                    "/vsiwebhdfs")


@dataclasses.dataclass(frozen=True)
class ReadingRules:
    """allow_vrt: also open GDAL virtual rasters (--allow-vrt);
    allow_network: also take GDAL network names such as /vsicurl/
    (--allow-network); drivers: the GDAL drivers opened otherwise."""

    allow_vrt: bool = False
    allow_network: bool = False
    drivers: tuple = DEFAULT_DRIVERS

    def gdal_drivers(self):
        """The driver list to open a raster with."""
        return list(self.drivers) + (["VRT"] if self.allow_vrt else [])

    def network_name(self, text):
        """Whether a name (any part of it) is a GDAL network name."""
        lower = str(text).lower()
        return any(prefix in lower for prefix in NETWORK_PREFIXES)
