#!/usr/bin/env bash
# Installs the Debian packages that building and testing TAVLIN needs: the
# compiler tool chain, test and benchmark libraries (zlib for the benchmark's
# reader of the sample scenes), and GNU Octave with its development
# files (mkoctfile, mex.h), the real host the Octave tests and the demo run in.
# Octave's image writing (imwrite) comes with the octave package through its
# GraphicsMagick libraries. The Python package builds with pybind11 for
# Debian's python3 and numpy, and its tests run under pytest and on a Dask
# cluster; SciPy gives tavlin.features its sparse adjacency matrix; the
# package's sdist and wheel are made with python3-build and installed into a
# virtual environment (python3-venv). The offline build of the sdist in
# pip's isolation (scripts/sdist-test.sh) takes setuptools and wheel as
# wheels (python3-setuptools-whl, python3-wheel-whl) and builds with Ninja
# Multi-Config (ninja-build). The tavlin command reads rasters through
# rasterio (python3-rasterio) and writes every output through GDAL's own
# bindings (python3-gdal; gdal-bin's gdalinfo and ogrinfo for looking at
# them), NetCDF/HDF5 variables through python3-netcdf4, MATLAB v7.3 files
# through python3-h5py and Zarr stores through python3-zarr; xarray
# DataArrays (python3-xarray, python3-rioxarray for rasters with a CRS) go
# in and out of the package's calls. The test of a cluster across hosts
# makes network namespaces (iproute2), cuts a link with nftables and makes
# its TLS certificates with python3-cryptography. The test of the installed C
# library builds against it through pkg-config. The QGIS plugin is tested in
# Debian's QGIS (qgis, python3-qgis: its Processing and qgis_process),
# headless, and its zip is made with zip. Further packages may be named as
# arguments.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev libmpfr-dev zlib1g-dev octave liboctave-dev
          python3-dev python3-numpy python3-pybind11 pybind11-dev python3-pytest python3-dask
          python3-distributed python3-scipy python3-setuptools python3-wheel python3-pip python3-venv python3-build
          python3-setuptools-whl python3-wheel-whl ninja-build
          python3-rasterio python3-gdal python3-netcdf4 python3-h5py gdal-bin
          iproute2 nftables python3-cryptography
          python3-xarray python3-rioxarray python3-zarr
          qgis python3-qgis zip
          "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
