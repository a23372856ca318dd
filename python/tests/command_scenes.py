"""Small scenes of the kinds the tavlin command reads, written with
rasterio, netCDF4 and h5py as the tests need them, and readers of what the
command writes."""

import numpy as np

from conftest import shaded_cube

FILL = -9999
UTM = "EPSG:32611"


def swath_mask(rows, cols, angle=0.5):
    """True inside a rectangle turned by `angle` radians about the centre:
    the data of a rotated swath in its fill border."""
    r, c = np.mgrid[0:rows, 0:cols]
    u = (r - rows / 2) * np.cos(angle) + (c - cols / 2) * np.sin(angle)
    v = -(r - rows / 2) * np.sin(angle) + (c - cols / 2) * np.cos(angle)
    return (np.abs(u) < rows * 0.35) & (np.abs(v) < cols * 0.4)


def reflectance(rows, cols, bands, seed=0):
    """An int16 reflectance x 10000 cube with FILL outside the swath."""
    cube = np.round(shaded_cube(rows, cols, bands, seed=seed) * 10000).astype(np.int16)
    cube[~swath_mask(rows, cols)] = FILL
    return cube


ENVI_BAD = (6, 7)  # 1-based, as in the bbl list


def envi_wavelengths(bands):
    return np.linspace(420.0, 1000.0, bands)


def write_envi(path, rows=40, cols=50, bands=12, seed=0, crs=UTM, interleave="BIP"):
    """A band-interleaved-by-pixel ENVI cube with wavelengths in nanometres,
    a bad-band list, a data ignore value and map info. Returns the cube."""
    import rasterio
    from rasterio.transform import from_origin
    cube = reflectance(rows, cols, bands, seed)
    with rasterio.Env(GDAL_PAM_ENABLED="NO"):
        with rasterio.open(path, "w", driver="ENVI", width=cols, height=rows, count=bands, dtype="int16",
                           crs=crs, transform=from_origin(500000.0, 4000000.0, 30.0, 30.0), nodata=FILL,
                           INTERLEAVE=interleave) as dataset:
            dataset.write(cube.transpose(2, 0, 1))
            dataset.update_tags(
                ns="ENVI", wavelength="{" + ",".join(f"{w:.2f}" for w in envi_wavelengths(bands)) + "}",
                wavelength_units="Nanometers",
                bbl="{" + ",".join("0" if b + 1 in ENVI_BAD else "1" for b in range(bands)) + "}")
    return cube


GEOTIFF_SCALE, GEOTIFF_OFFSET = 0.0001, 0.0


def write_geotiff(path, rows=36, cols=30, bands=6, seed=1):
    """A band-sequential, tiled int16 GeoTIFF with a scale factor, a no-data
    value and a CRS, on a rotated geotransform. Returns the cube."""
    import rasterio
    from rasterio.transform import Affine
    cube = reflectance(rows, cols, bands, seed)
    transform = Affine(20.0, 4.0, 300000.0, 3.0, -20.0, 5000000.0)
    with rasterio.Env(GDAL_PAM_ENABLED="NO"):
        with rasterio.open(path, "w", driver="GTiff", width=cols, height=rows, count=bands, dtype="int16",
                           crs="EPSG:32633", transform=transform, nodata=FILL, tiled=True, blockxsize=16,
                           blockysize=16, compress="deflate") as dataset:
            dataset.write(cube.transpose(2, 0, 1))
            dataset.scales = (GEOTIFF_SCALE,) * bands
            dataset.offsets = (GEOTIFF_OFFSET,) * bands
    return cube


def write_netcdf(path, rows=30, cols=34, bands=8, seed=2, named=True):
    """A (downtrack, crosstrack, bands) float32 variable 'radiance' with a
    _FillValue, wavelengths in micrometres and regular x/y coordinates
    (named=False: dimensions a, b, c, which say nothing). Returns the cube
    as rows x cols x bands."""
    import netCDF4
    global NETCDF_CRS_WKT
    if NETCDF_CRS_WKT is None:
        import rasterio.crs
        NETCDF_CRS_WKT = rasterio.crs.CRS.from_epsg(32612).to_wkt()
    cube = (reflectance(rows, cols, bands, seed) / 10000.0).astype(np.float32)
    cube[cube < -0.5] = -1.0
    dims = ("downtrack", "crosstrack", "bands") if named else ("a", "b", "c")
    with netCDF4.Dataset(path, "w") as dataset:
        for name, size in zip(dims, cube.shape):
            dataset.createDimension(name, size)
        variable = dataset.createVariable("radiance", "f4", dims, fill_value=np.float32(-1.0))
        variable[:] = cube
        if named:
            wavelength = dataset.createVariable("bands", "f8", ("bands",))
            wavelength.units = "micrometers"
            wavelength[:] = np.linspace(0.45, 2.4, bands)
            # Pixel centres on a 60 m grid, and the CRS as CF's crs_wkt.
            dataset.createVariable("downtrack", "f8", ("downtrack",))[:] = 4500000.0 - 60.0 * np.arange(rows)
            dataset.createVariable("crosstrack", "f8", ("crosstrack",))[:] = 600000.0 + 60.0 * np.arange(cols)
            mapping = dataset.createVariable("crs", "i4")
            mapping.grid_mapping_name = "transverse_mercator"
            mapping.crs_wkt = NETCDF_CRS_WKT
            variable.grid_mapping = "crs"
        other = dataset.createVariable("quality", "u1", dims[:2])
        other[:] = 1
    return cube


NETCDF_CRS_WKT = None  # set on first use


def netcdf_transform():
    """The geotransform of write_netcdf's coordinates: pixel corners."""
    from rasterio.transform import Affine
    return Affine(60.0, 0.0, 600000.0 - 30.0, 0.0, -60.0, 4500000.0 + 30.0)


def read_labels(path):
    """(labels, profile) of a labels GeoTIFF."""
    import warnings
    import rasterio
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
        with rasterio.open(path) as dataset:
            return dataset.read(1), dataset.profile


def read_layers(path):
    """Every layer of a GeoPackage, in GDAL's order, as a list of
    (properties, geometry as GeoJSON with tuples) in fid order: its
    contents, without the file's timestamps."""
    import json
    from osgeo import ogr
    dataset = ogr.Open(str(path))
    assert dataset is not None, path
    layers = {}
    for i in range(dataset.GetLayerCount()):
        layer = dataset.GetLayer(i)
        rows = []
        for feature in layer:
            plain = json.loads(feature.ExportToJson())
            rows.append((dict(plain["properties"]), None if plain["geometry"] is None else _plain(plain["geometry"])))
        layers[layer.GetName()] = rows
    return layers


def _plain(geometry):
    return {"type": geometry["type"], "coordinates": _tuples(geometry["coordinates"])}


def _tuples(value):
    if isinstance(value, (list, tuple)):
        return tuple(_tuples(v) for v in value)
    return value


def field_cube(rows, cols, bands, fields=40, seed=3, border=0.0):
    """An int16 cube of irregular fields (each a spectrum of its own, with
    noise), quick to make at any size; FILL outside a rotated swath when
    border is set (the share of the width it takes away)."""
    rng = np.random.default_rng(seed)
    # Fields: the nearest of some random points, on a coarse grid scaled up.
    coarse = max(-(-rows // 8), 1), max(-(-cols // 8), 1)
    points = rng.uniform(0, 1, size=(fields, 2)) * coarse
    r, c = np.mgrid[0:coarse[0], 0:coarse[1]]
    nearest = np.argmin((r[..., None] - points[:, 0]) ** 2 + (c[..., None] - points[:, 1]) ** 2, axis=2)
    nearest = np.repeat(np.repeat(nearest, 8, axis=0), 8, axis=1)[:rows, :cols]
    spectra = rng.uniform(500, 6000, size=(fields, bands)).astype(np.float32)
    cube = spectra[nearest]
    cube += rng.normal(0.0, 60.0, size=cube.shape).astype(np.float32)
    cube = np.clip(np.rint(cube), 1, 10000).astype(np.int16)
    if border:
        cube[~swath_mask(rows, cols, angle=0.3) | (np.arange(cols)[None, :] < border * cols)] = FILL
    return cube


def write_envi_cube(path, cube, bad=(), interleave="BIP", crs=UTM):
    """An ENVI file of the given int16 cube (rows x cols x bands) with
    wavelengths, a bad-band list (1-based numbers) and FILL as its data
    ignore value."""
    import rasterio
    from rasterio.transform import from_origin
    rows, cols, bands = cube.shape
    with rasterio.Env(GDAL_PAM_ENABLED="NO"):
        with rasterio.open(path, "w", driver="ENVI", width=cols, height=rows, count=bands, dtype=str(cube.dtype),
                           crs=crs, transform=from_origin(500000.0, 4000000.0, 30.0, 30.0), nodata=FILL,
                           INTERLEAVE=interleave) as dataset:
            dataset.write(cube.transpose(2, 0, 1))
            dataset.update_tags(
                ns="ENVI", wavelength="{" + ",".join(f"{w:.2f}" for w in envi_wavelengths(bands)) + "}",
                wavelength_units="Nanometers",
                bbl="{" + ",".join("0" if b + 1 in bad else "1" for b in range(bands)) + "}")
    return cube
