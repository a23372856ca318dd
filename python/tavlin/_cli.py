"""The ``tavlin`` command: ``tavlin segment`` (rasters in, labels, polygons,
features and a quick look out, georeferencing kept) and ``tavlin info``
(what would be read). The console script and ``python -m tavlin`` both run
:func:`main`."""

import argparse
import os
import signal
import sys
import warnings

from . import _options
from ._raster_read import SceneError, band_ranges, describe, parse_axes, scene_info, select_bands


_EPILOG = """examples:
  tavlin info scene.img
  tavlin segment scene.img -n 2000 --bands 400nm:2400nm --polygons --features --quicklook --out results
  tavlin segment flights/*.tif -n 500 --workers 4 --out results
  tavlin segment --from results/scene.tavlin.json --out rerun

Needs Debian's python3-rasterio and python3-gdal (python3-netcdf4 for NetCDF and HDF5 variables,
python3-h5py for MATLAB v7.3 files, python3-distributed for --workers and --scheduler).
See docs/command-line.md."""


def _count(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def _checked(check, value):
    """value through an option's check of tavlin._options, its error as
    argparse shows one."""
    try:
        return check(value)
    except (TypeError, ValueError) as error:
        raise argparse.ArgumentTypeError(error) from None


def _segments(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no whole number") from None
    return _checked(_options.check_n_segments, value)


# Worker processes a core at most for --workers.
_WORKERS_A_CORE = 4


def _workers(text):
    value = _count(text)
    limit = _WORKERS_A_CORE * (os.cpu_count() or 1)
    if value > limit:
        raise argparse.ArgumentTypeError(f"at most {limit} ({_WORKERS_A_CORE} a core of this machine's "
                                         f"{os.cpu_count() or 1}); a cluster of more runs with --scheduler")
    return value


def _weight(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no number") from None
    return _checked(_options.check_spatial_weight, value)


def _distance(text):
    """A distance as the library takes it, by name or by number; given as
    the kind's name."""
    value = int(text) if text.strip().isdigit() else text
    return _options.DISTANCES[_checked(_options.check_distance, value) - 1]


def _levels(text):
    """--levels: the hierarchy's counts, comma-separated, strictly decreasing."""
    try:
        values = [int(part) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no list of whole numbers (e.g. 2000,500,100)") from None
    return _checked(_options.check_counts, values)


def _quicklook_size(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no whole number") from None
    return _checked(_options.check_quicklook_size, value)


def _number(text):
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no number (NaN allowed)") from None


def _tile(text):
    return "auto" if text.strip().lower() == "auto" else _count(text)


def _parser():
    from ._version import __version__
    parser = argparse.ArgumentParser(
        prog="tavlin", description="Superpixels of hyperspectral rasters, with their georeferencing kept.",
        epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"tavlin {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    info = commands.add_parser("info", help="what would be read from a file",
                               description="Size, bands, wavelengths, data type, fill value, bad bands, "
                                           "scale and CRS of each input, as tavlin segment would read it.")
    info.add_argument("inputs", nargs="+", metavar="INPUT",
                      help="a raster GDAL opens, a NetCDF/HDF5 FILE[:VARIABLE], a .npy or .mat FILE[:VARIABLE]")
    info.add_argument("--bands", metavar="SELECTION", help="also show the bands this selection reads")
    info.add_argument("--axes", metavar="A,B,C", help="as for segment")
    _reading_switches(info)

    segment = commands.add_parser(
        "segment", help="superpixels of one or more files",
        description="Segments each input and writes, in --out, <name>_labels.tif (a cloud-optimised GeoTIFF, "
                    "int32, 0 = no data, the input's CRS and geotransform), its record <name>.tavlin.json and, "
                    "as asked, <name>_superpixels.gpkg, <name>_features.csv "
                    "with <name>_edges.csv, and <name>_quicklook.png. Values are segmented as stored.",
        epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    segment.add_argument("inputs", nargs="*", metavar="INPUT",
                         help="a raster GDAL opens, a NetCDF/HDF5 FILE[:VARIABLE], a .npy or .mat FILE[:VARIABLE]")
    segment.add_argument("-n", "--count", type=_segments, metavar="COUNT",
                         help="the superpixel count asked for (the count returned is near it; required but with "
                              "--from)")
    segment.add_argument("--distance", type=_distance, default=_options.DEFAULTS.distance, metavar="DISTANCE",
                         help=f"spectral distance: {', '.join(_options.DISTANCES)} or its number 1 to "
                              f"{len(_options.DISTANCES)} (default {_options.DEFAULTS.distance})")
    segment.add_argument("--weight", type=_weight, metavar="W",
                         help="spatial weight m from 0 to 1 (default: the distance's own)")
    segment.add_argument("--no-connectivity", action="store_true",
                         help="skip the connectivity pass (superpixels may then have several parts)")
    segment.add_argument("--bands", metavar="SELECTION",
                         help="bands by number or wavelength: 1:50, 10,20:30, 400nm:2400nm, 0.4um:1um "
                              "(bad bands are always left out)")
    nodata = segment.add_mutually_exclusive_group()
    nodata.add_argument("--nodata", type=_number, metavar="V",
                        help="the fill value of every band, in place of the file's (NaN allowed)")
    nodata.add_argument("--mask", metavar="FILE",
                        help="a raster or .npy of the scene's size, nonzero where the data is (combined with "
                             "the file's fill value)")
    segment.add_argument("--axes", metavar="A,B,C",
                         help="for NetCDF/HDF5 variables whose dimension names do not say it: row, col and "
                              "band in the variable's dimension order, e.g. band,row,col")
    segment.add_argument("--apply-scale", action="store_true",
                         help="apply the file's scale factor and offset before segmenting")
    segment.add_argument("--out", metavar="DIR", help="the output folder (default: the current one, or with --from "
                                                     "the record's)")
    segment.add_argument("--polygons", action="store_true", help="also write the superpixels as a GeoPackage")
    segment.add_argument("--features", action="store_true", help="also write features and region graph as CSV")
    segment.add_argument("--quicklook", action="store_true",
                         help="also write a false-colour PNG with boundaries (its size: --quicklook-size)")
    segment.add_argument("--quicklook-size", type=_quicklook_size, metavar="N",
                         help="the quick look's long side in pixels (implies --quicklook): a smaller scene is "
                              "enlarged by a whole factor to at least N, a larger one reduced to N "
                              f"(default {_options.DEFAULTS.quicklook_size})")
    segment.add_argument("--levels", type=_levels, metavar="N1,N2,...",
                         help="also write <name>_levels.tif, a band per level of the superpixels merged by "
                              "spectral similarity down to each count (strictly decreasing); with --polygons "
                              "<name>_levels.gpkg, a layer per level, with --features their CSV tables")
    segment.add_argument("--threads", type=_count, metavar="N", help="engine threads a scene")
    cluster = segment.add_mutually_exclusive_group()
    cluster.add_argument("--workers", type=_workers, metavar="N",
                         help="run the scenes on a local Dask cluster of N worker processes")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="run the scenes on an existing Dask cluster (its workers must read the inputs "
                              "and write --out at the same paths)")
    segment.add_argument("--overwrite", action="store_true", help="replace existing outputs")
    segment.add_argument("--tile", type=_tile, metavar="N|auto",
                         help="segment each scene tile by tile (N x N pixels, or auto: the largest whose window "
                              "fits in half a worker's memory limit) on the local cluster of --workers (default "
                              "up to 4) or on --scheduler; the same labels as without")
    _record_options(segment)
    _display_options(segment)
    _reading_switches(segment)
    _tls_options(segment)
    return parser


def _record_options(segment):
    """The labels' layout, and the record written beside each scene's outputs."""
    segment.add_argument("--cog", action=argparse.BooleanOptionalAction,
                         help="the labels as a cloud-optimised GeoTIFF, with overviews by the most frequent label "
                              "(default; --no-cog: a plain tiled GeoTIFF)")
    segment.add_argument("--from", dest="record", metavar="RECORD",
                         help="rerun a <name>.tavlin.json record: its input and options (give no INPUT and no "
                              "other option of the segmentation), its outputs in --out or the record's folder")


def _display_options(segment):
    """-q and -v, as GDAL's and rasterio's commands have them."""
    talk = segment.add_mutually_exclusive_group()
    talk.add_argument("-q", "--quiet", action="store_true",
                      help="no progress line and no summary; errors and warnings only")
    talk.add_argument("-v", "--verbose", action="store_true",
                      help="also a line for each stage of a scene as it ends, with its time")


def _reading_switches(command):
    command.add_argument("--allow-vrt", action="store_true",
                         help="also read GDAL virtual rasters (VRT), which can name any file you can read")
    command.add_argument("--allow-network", action="store_true",
                         help="also read GDAL network names (/vsicurl/, /vsis3/, ...)")


def _rules(arguments):
    from ._options import ReadingRules
    return ReadingRules(allow_vrt=arguments.allow_vrt, allow_network=arguments.allow_network)


# TLS to a --scheduler: Dask's Security, given through Dask's configuration
# for the length of the run so that every client the run makes uses it.
_TLS_OPTIONS = (("--tls-ca-file", "tls_ca_file", "distributed.comm.tls.ca-file",
                 "the CA certificate(s) the scheduler's certificate must be signed by (PEM)"),
                ("--tls-cert", "tls_cert", "distributed.comm.tls.client.cert",
                 "this client's certificate (PEM), signed by a CA the scheduler trusts"),
                ("--tls-key", "tls_key", "distributed.comm.tls.client.key",
                 "the private key of --tls-cert (PEM; may be in the --tls-cert file)"))


def _tls_options(segment):
    group = segment.add_argument_group(
        "TLS", "for --scheduler tls://HOST:PORT (use TLS across hosts: anyone who reaches a scheduler without "
               "it can run code on its workers)")
    for flag, dest, _, text in _TLS_OPTIONS:
        group.add_argument(flag, dest=dest, metavar="FILE", help=text)


def _check_tls(parser, arguments):
    """The TLS options go together, with a tls:// --scheduler, and a tls://
    --scheduler needs them."""
    given = [flag for flag, dest, _, _ in _TLS_OPTIONS if getattr(arguments, dest, None) is not None]
    secure = (arguments.scheduler or "").startswith("tls://")
    if given and not secure:
        parser.error(f"{given[0]} needs --scheduler tls://HOST:PORT")
    if secure and (arguments.tls_ca_file is None or arguments.tls_cert is None):
        parser.error("--scheduler tls://... needs --tls-ca-file and --tls-cert (and --tls-key unless the key "
                     "is in the --tls-cert file)")
    for flag, dest, _, _ in _TLS_OPTIONS:
        path = getattr(arguments, dest, None)
        if path is not None and not os.path.isfile(path):
            parser.error(f"{flag} {path}: no such file")


def _tls_config(arguments):
    """A context in which Dask's clients use the TLS options given (none
    when no option is)."""
    import contextlib
    values = {key: os.path.abspath(getattr(arguments, dest)) for _, dest, key, _ in _TLS_OPTIONS
              if getattr(arguments, dest, None) is not None}
    if not values:
        return contextlib.nullcontext()
    from ._raster_read import require
    require("distributed")
    import dask
    return dask.config.set({**values, "distributed.comm.require-encryption": True})


def _info(arguments):
    failed = []
    axes = parse_axes(arguments.axes)
    for index, text in enumerate(arguments.inputs):
        try:
            info = scene_info(text, axes, _rules(arguments))
            lines = describe(info)
            if arguments.bands is not None:
                numbers = select_bands(info, arguments.bands)
                lines.append(f"  --bands       {len(numbers)} bands read: {band_ranges(numbers)}")
            elif info.bad_bands:
                lines.append(f"  read          {info.bands - len(info.bad_bands)} bands (the bad ones left out)")
        except SceneError as error:
            print(f"tavlin: {error}", file=sys.stderr)
            failed.append(text)
            continue
        for note in info.notes:
            print(f"tavlin: warning: {note}", file=sys.stderr)
        if index:
            print()
        print("\n".join(lines))
    return 1 if failed else 0


def _segment(arguments):
    from ._batch import SegmentOptions
    if arguments.record is not None:
        return _rerun(arguments)
    options = SegmentOptions(
        n_segments=arguments.count, distance=arguments.distance, spatial_weight=arguments.weight,
        connectivity=not arguments.no_connectivity, bands=arguments.bands, nodata=arguments.nodata,
        mask=os.path.abspath(arguments.mask) if arguments.mask else None, axes=parse_axes(arguments.axes),
        apply_scale=arguments.apply_scale, polygons=arguments.polygons, features=arguments.features,
        quicklook=arguments.quicklook or arguments.quicklook_size is not None,
        quicklook_size=arguments.quicklook_size or _options.DEFAULTS.quicklook_size,
        threads=arguments.threads, levels=arguments.levels,
        reading=_rules(arguments), tile=arguments.tile, cog=arguments.cog is not False)
    return _run(arguments, arguments.inputs, options, arguments.out or ".")


def _rerun(arguments):
    """tavlin segment --from RECORD: the record's input and options, this
    run's --threads where given."""
    import dataclasses

    from ._provenance import RecordError, read_record
    try:
        source, options, folder = read_record(arguments.record)
    except RecordError as error:
        raise SceneError(str(error)) from None
    if arguments.threads is not None:
        options = dataclasses.replace(options, threads=arguments.threads)
    arguments.tile = options.tile
    return _run(arguments, [source], options, arguments.out or folder)


def _run(arguments, inputs, options, out):
    from ._batch import run_batch
    _check_modules(arguments)
    results = run_batch(inputs, options, out_dir=out, overwrite=arguments.overwrite,
                        workers=arguments.workers, scheduler=arguments.scheduler, quiet=arguments.quiet,
                        verbose=arguments.verbose)
    failed = [text for text, outcome in results if isinstance(outcome, SceneError)]
    done = [outcome for _, outcome in results if not isinstance(outcome, SceneError)]
    for outcome in done if not arguments.quiet else ():
        print(f"{outcome.path}: {outcome.count} superpixels ({outcome.rows} x {outcome.cols}, {outcome.bands} bands)")
    if failed:
        print(f"tavlin: {len(failed)} of {len(results)} inputs failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


def _check_modules(arguments):
    """The modules every scene needs, checked once before anything starts."""
    from ._raster_read import require
    require("rasterio")
    require("osgeo")  # the outputs are written through GDAL's own bindings
    if arguments.workers or arguments.scheduler or arguments.tile is not None:
        require("distributed")


# What --from takes from its record, never from the command line.
_RECORDED_FLAGS = (("count", "-n"), ("distance", "--distance"), ("weight", "--weight"),
                   ("no_connectivity", "--no-connectivity"), ("bands", "--bands"), ("nodata", "--nodata"),
                   ("mask", "--mask"), ("axes", "--axes"), ("apply_scale", "--apply-scale"),
                   ("polygons", "--polygons"), ("features", "--features"), ("quicklook", "--quicklook"),
                   ("quicklook_size", "--quicklook-size"),
                   ("levels", "--levels"), ("tile", "--tile"), ("allow_vrt", "--allow-vrt"),
                   ("allow_network", "--allow-network"))


def _check_record(parser, arguments):
    """-n and an INPUT without --from; with it, neither, nor any option the
    record holds (--cog/--no-cog included)."""
    if arguments.record is None:
        if not arguments.inputs:
            parser.error("the following arguments are required: INPUT")
        if arguments.count is None:
            parser.error("the following arguments are required: -n/--count")
        return
    if arguments.inputs:
        parser.error("--from reruns the record's input: give no INPUT")
    defaults = {"distance": _options.DEFAULTS.distance}
    for dest, flag in _RECORDED_FLAGS:
        if getattr(arguments, dest) not in (None, False, defaults.get(dest)):
            parser.error(f"--from reruns the record's options: give no {flag}")
    if arguments.cog is not None:
        parser.error("--from reruns the record's options: give no --cog or --no-cog")


def _one_line_warning(message, category, filename, lineno, file=None, line=None):
    print(f"tavlin: warning: {str(message).strip().splitlines()[0] if str(message).strip() else category.__name__}",
          file=sys.stderr)


def _stop(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    """Runs the command; returns its exit status (0 done, 1 an input failed,
    2 a usage error, 130 interrupted)."""
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.command == "segment":
        _check_record(parser, arguments)
        _check_tls(parser, arguments)
        if arguments.levels and arguments.tile is not None:
            parser.error("--levels needs the whole scene in memory: run it without --tile")
    previous = None
    if hasattr(signal, "SIGTERM"):
        try:
            previous = signal.signal(signal.SIGTERM, _stop)
        except ValueError:  # not the main thread
            previous = None
    try:
        with warnings.catch_warnings():
            # A warning is one line, as the command's own are; a raster
            # without georeferencing is said once by the command itself.
            warnings.showwarning = _one_line_warning
            try:
                from rasterio.errors import NotGeoreferencedWarning
                warnings.simplefilter("ignore", NotGeoreferencedWarning)
            except ImportError:
                pass
            if arguments.command == "info":
                return _info(arguments)
            with _tls_config(arguments):
                return _segment(arguments)
    except SceneError as error:
        print(f"tavlin: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\ntavlin: interrupted; the outputs not yet complete were removed", file=sys.stderr)
        return 130
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)


def console_main():
    """The console script's entry point."""
    sys.exit(main())


if __name__ == "__main__":
    console_main()
