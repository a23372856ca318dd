"""The scenes of one ``tavlin segment`` run, one after the other or as tasks
on a Dask cluster.

The client owns every output's name. It makes one folder of partial
outputs inside the output folder, gives each scene's task the names to write
there, and moves a scene's outputs to their final names only when the task
has written all of them; the folder, with anything an error or Ctrl-C left
in it, is removed at the end. A task still running on a cluster after a
Ctrl-C finds its folder gone and cannot write. An existing file is never
replaced unless overwrite is set."""

import dataclasses
import logging
import os
import shutil
import signal
import tempfile
import threading

import numpy as np

from ._errors import NotFiniteError
from ._options import DEFAULTS
from ._progress import Display as Progress
from ._progress import expect, interrupt_of, report, scene_costs
from ._raster_read import SceneError, input_files, memory_message, read_scene, require, scene_info, select_bands
from ._raster_write import (OutputError, SideBySide, output_names, polygon_parts, scene_stem, write_features,
                            write_labels, write_polygons, write_quicklook)


@dataclasses.dataclass(frozen=True)
class SegmentOptions:
    """The settings of every scene of a run."""

    n_segments: int
    distance: object = DEFAULTS.distance
    spatial_weight: object = None
    connectivity: bool = DEFAULTS.connectivity
    bands: object = None
    nodata: object = None
    mask: object = None
    axes: object = None
    apply_scale: bool = False
    polygons: bool = False
    features: bool = False
    quicklook: bool = False
    quicklook_size: int = DEFAULTS.quicklook_size  # --quicklook-size: the quick look's long side
    threads: object = None
    levels: object = None  # the hierarchy's counts (--levels), strictly decreasing
    reading: object = None    # the ReadingRules (None: the defaults)
    tile: object = None       # --tile: a whole number or "auto" (tavlin._tiled_scene); None: the whole scene
    cog: bool = True          # the labels as a cloud-optimised GeoTIFF (--no-cog: a plain one)


@dataclasses.dataclass
class SceneResult:
    """What a task reports back: the superpixel count, the scene's size and
    any warnings."""

    path: str
    count: int
    rows: int
    cols: int
    bands: int
    warnings: tuple
    failed: tuple = ()  # (kinds, message) of outputs not written; the others stand
    record: dict = None  # the scene's provenance (tavlin._provenance.scene_record), its file names not yet in


def segment_file(text, options, targets, progress=None):
    """Reads one scene, segments it and writes its outputs at the names in
    ``targets`` ({kind: path}). Runs in the client or on a worker, which
    reads the file itself. ``progress(stage, done, total)``, when given,
    hears of every stage (tavlin._progress)."""
    info = scene_info(text, options.axes, options.reading)
    numbers = select_bands(info, options.bands)
    try:
        return _segment_scene(text, info, options, targets, progress)
    except MemoryError as error:  # per scene, with its size: the batch goes on
        raise SceneError(memory_message(info, numbers, error)) from None


def _segment_scene(text, info, options, targets, progress):
    from ._features import features
    from ._superpixels import superpixels

    if progress is not None:
        bands = len(select_bands(info, options.bands))
        itemsize = 8 if options.apply_scale else np.dtype(info.dtype).itemsize
        expect(progress, scene_costs(info.rows, info.cols, bands, itemsize, options.n_segments,
                                     connectivity=options.connectivity, polygons=options.polygons,
                                     features=options.features, quicklook=options.quicklook,
                                     levels=bool(options.levels)))
    scene = read_scene(text, bands=options.bands, axes=options.axes, nodata=options.nodata, mask=options.mask,
                       apply_scale=options.apply_scale, info=info, progress=progress)

    def iterations(done, total):
        report(progress, "clustering", done, total)
        if done == total and options.connectivity:
            report(progress, "connectivity", 0, 1)

    report(progress, "clustering", 0, 10)  # the engine's scan and seeds, before the first iteration
    try:
        labels, used = superpixels(scene.cube, options.n_segments, distance=options.distance,
                                   spatial_weight=options.spatial_weight, return_info=True,
                                   connectivity=options.connectivity, mask=scene.mask, nodata=scene.nodata,
                                   threads=options.threads, progress=iterations if progress is not None else None,
                                   interrupt=interrupt_of(progress))
    except NotFiniteError:
        raise SceneError(f"{text}: NaN or Inf among the values read; give the fill value with --nodata (e.g. "
                         "--nodata nan) or a --mask") from None
    except ValueError as error:
        raise SceneError(f"{text}: {error}") from None
    warnings = list(info.notes)
    if info.crs is None:
        warnings.append(f"{text}: no CRS: " + ("the labels are written without georeferencing" if info.transform is None
                                               else "the labels are written with the file's geotransform but no CRS"))
    try:
        # The labels first: the other outputs may fail alone.
        write_labels(targets["labels"], labels, info, progress, cog=options.cog)
    except OutputError as error:
        raise SceneError(f"{text}: the labels could not be written: {error}") from None
    digests = {"labels": used.provenance["outputs"]["labels"]["sha256"]}  # each writer adds its own
    with SideBySide() as writers:
        if options.quicklook:
            writers.submit(("quicklook",), write_quicklook, targets["quicklook"], scene.cube, labels,
                           scene.wavelengths, progress, options.quicklook_size, digests)
        if options.levels:
            from ._levels_write import write_levels
            tables = {kind: targets[kind] for kind in ("level_features", "level_edges")} if options.features else None
            writers.submit(("levels",) + (("level_polygons",) if options.polygons else ()) + (tuple(tables or ())),
                           write_levels, targets["levels"], scene.cube, labels, options.levels, info,
                           options.distance, options.threads, progress, targets.get("level_polygons"), scene, tables,
                           digests)
        if options.polygons:
            parts = writers.start(polygon_parts, labels, info.transform)
        if options.polygons or options.features:
            report(progress, "features", 0, 1)
            try:
                feats = features(scene.cube, labels, threads=options.threads)
            except MemoryError:
                feats = "not enough memory for the features"
            except Exception as error:
                feats = f"the features could not be computed: {type(error).__name__}: {error}"
            if isinstance(feats, str):  # those outputs fail; the others stand
                writers.fail((("polygons",) if options.polygons else ()) +
                             (("features", "edges") if options.features else ()), feats)
            else:
                if options.polygons:
                    writers.submit(("polygons",), write_polygons, targets["polygons"], labels, feats, scene,
                                   progress, parts, digests)
                if options.features:
                    writers.submit(("features", "edges"), write_features, targets, labels, feats, scene,
                                   progress, digests)
    from ._provenance import scene_record
    record = scene_record(text, info, scene.band_numbers, options, used.provenance, scene.cube.dtype, digests)
    return SceneResult(path=text, count=int(labels.max(initial=0)), rows=info.rows, cols=info.cols,
                       bands=len(scene.band_numbers), warnings=tuple(warnings), failed=tuple(writers.failed),
                       record=record)


def _task(text, options, targets):
    """segment_file with any failure turned into a one-line SceneError."""
    try:
        return segment_file(text, options, targets)
    except SceneError:
        raise
    except MemoryError:
        raise SceneError(f"{text}: not enough memory; use fewer --bands, or fewer --workers") from None
    except Exception as error:
        first = (str(error).strip().splitlines() or [type(error).__name__])[0]
        raise SceneError(f"{text}: {type(error).__name__}: {first}") from None


def _commit(targets, finals, overwrite):
    """Moves a scene's complete outputs to their final names, all of them or
    none: with overwrite, each output a name held is first kept under a
    second link in the partial folder and put back should a later move fail;
    with overwrite off, a name taken in the meantime fails the scene. The
    outputs already moved are taken back in either case."""
    moved = []
    kept = {}
    final = None
    try:
        for kind, final in finals.items():
            if overwrite:
                if os.path.lexists(final):
                    kept[final] = targets[kind] + ".replaced"
                    _second_name(final, kept[final])
                os.replace(targets[kind], final)
            else:
                try:
                    os.link(targets[kind], final)  # fails if the name exists
                except FileExistsError:
                    raise SceneError(f"{final}: exists; use --overwrite or another --out") from None
                except OSError:
                    if os.path.exists(final):
                        raise SceneError(f"{final}: exists; use --overwrite or another --out") from None
                    os.rename(targets[kind], final)
            moved.append(final)
    except BaseException as error:
        for done in reversed(moved):
            try:
                if done in kept:
                    os.replace(kept[done], done)
                else:
                    os.unlink(done)
            except OSError:
                pass
        if isinstance(error, OSError):
            raise SceneError(f"{final}: the outputs cannot be moved to their names ({error.strerror or error}); " +
                             ("those of the earlier run are kept as they were" if kept else "none was moved")) from None
        raise


def _second_name(path, second):
    """A second name of a file, for putting it back: a hard link (the file
    keeps its name all the while), else a copy."""
    try:
        os.link(path, second, follow_symlinks=False)
    except OSError:
        shutil.copy2(path, second, follow_symlinks=False)


# The file in a partial folder its run holds locked while it runs.
_OWNER = "owner.lock"


def _claim(partial):
    """Locks the partial folder's owner file for this run's life (the lock
    ends with the process, however it ends); the open file, or None where
    the system has no file locks."""
    try:
        import fcntl
    except ImportError:
        return None
    starting = os.path.join(partial, _OWNER + ".new")
    handle = open(starting, "w")
    try:
        fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        handle.write(f"tavlin segment, process {os.getpid()}\n")
        handle.flush()
        os.rename(starting, os.path.join(partial, _OWNER))  # seen by others only once locked
    except OSError:
        handle.close()
        return None
    return handle


def _remove_stale(out_dir):
    """Removes the partial folders of runs that ended without removing them
    (killed, or their machine lost): those whose owner file no process
    holds locked. A folder without an owner file is a run just starting, or
    an older version's: it is left."""
    try:
        import fcntl
        names = os.listdir(out_dir)
    except (ImportError, OSError):
        return
    for name in names:
        folder = os.path.join(out_dir, name)
        if not name.startswith(".tavlin-partial-") or not os.path.isdir(folder):
            continue
        try:
            with open(os.path.join(folder, _OWNER), "rb") as owner:
                fcntl.flock(owner.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(folder, ignore_errors=True)
        except OSError:  # no owner file yet, or its run still holds it
            continue


def run_batch(inputs, options, out_dir=".", overwrite=False, workers=None, scheduler=None, progress=None,
              report=print, quiet=False, verbose=False):
    """Segments every input; returns a list of (input, SceneResult or
    SceneError), in the order given. A bad scene fails alone; KeyboardInterrupt stops the
    run (outputs of scenes completed before it stay, nothing else)."""
    out_dir = os.path.abspath(out_dir)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as error:
        raise SceneError(f"{out_dir}: cannot make the --out folder ({error.strerror}); choose another") from None
    results = []
    plans = []
    claimed = {}
    read = _read_files(inputs, options)
    for text in inputs:
        finals = output_names(text, out_dir, options.polygons, options.features, options.quicklook)
        if options.levels:
            from ._levels_write import level_polygons_name, level_table_names, levels_name
            finals["levels"] = levels_name(text, out_dir)
            if options.polygons:
                finals["level_polygons"] = level_polygons_name(text, out_dir)
            if options.features:
                finals.update(level_table_names(text, out_dir))
        finals["record"] = record_name(text, out_dir)  # last: the scene's record names the outputs before it
        clash = next((claimed[f] for f in finals.values() if f in claimed), None)
        existing = [f for f in finals.values() if os.path.exists(f)]
        replaced = next(((f, read.get(_identity(f))) for f in finals.values() if _identity(f) in read), None)
        if replaced is not None:
            results.append([text, SceneError(f"{text}: its output {replaced[0]} would replace the input "
                                             f"{replaced[1]}; choose another --out")])
        elif clash is not None:
            results.append([text, SceneError(f"{text}: its outputs have the names of {clash}'s; rename one "
                                             "file or run it with another --out")])
        elif existing and not overwrite:
            results.append([text, SceneError(f"{existing[0]}: exists; use --overwrite or another --out")])
        else:
            claimed.update({f: text for f in finals.values()})
            results.append([text, None])
            plans.append((len(results) - 1, text, finals))
    if progress is None:  # the line of tavlin._progress, -q and -v as given
        progress = Progress(len(plans), quiet=quiet, verbose=verbose)
    for _, outcome in results:
        if outcome is not None:
            progress.message(f"tavlin: {outcome}")
    _remove_stale(out_dir)
    try:
        partial = tempfile.mkdtemp(prefix=".tavlin-partial-", dir=out_dir)
    except OSError as error:
        raise SceneError(f"--out {out_dir}: cannot write in the folder ({error.strerror or error}); choose "
                         "another --out") from None
    owner = _claim(partial)
    try:
        jobs = []
        for index, text, finals in plans:
            targets = {kind: os.path.join(partial, f"{index}-{os.path.basename(final)}")
                       for kind, final in finals.items()}
            jobs.append((_absolute_input(text), text, finals, targets, index))
        if options.tile is not None:
            from ._tiled_scene import run_tiled
            run_tiled(jobs, options, overwrite, progress, results, workers, scheduler)
        elif workers is None and scheduler is None:
            _run_serial(jobs, options, overwrite, progress, results)
        else:
            _run_on_cluster(jobs, options, overwrite, progress, results, workers, scheduler)
    finally:
        progress.close()
        shutil.rmtree(partial, ignore_errors=True)
        if owner is not None:
            owner.close()
    return [tuple(result) for result in results]


def record_name(text, out_dir):
    """The final path of a scene's record (tavlin._provenance)."""
    from ._provenance import RECORD_SUFFIX
    return os.path.join(out_dir, scene_stem(text) + RECORD_SUFFIX)


def _identity(path):
    """What makes two names one file: the device and inode of an existing
    file (hard links and symbolic links included), else the resolved path."""
    try:
        status = os.stat(path)
    except OSError:
        return ("path", os.path.realpath(path))
    return ("inode", status.st_dev, status.st_ino)


def _read_files(inputs, options):
    """{identity: name} of every file the run reads (each input's files and
    the mask), which no output may replace."""
    read = {}
    for text in list(inputs) + ([options.mask] if options.mask else []):
        for path in input_files(text):
            read.setdefault(_identity(path), path)
            read.setdefault(("path", os.path.realpath(path)), path)
    return read


def _absolute_input(text):
    from ._raster_read import absolute_input
    return absolute_input(text)


def _finish(job, outcome, overwrite, progress, results):
    _, text, finals, targets, index = job
    if isinstance(outcome, SceneResult):
        lost = [kind for kinds, _ in outcome.failed for kind in kinds]
        kept = {kind: final for kind, final in finals.items() if kind not in lost}
        failure = _write_record(targets["record"], outcome.record, kept)
        if failure is not None:  # a record not written fails alone, as the other outputs do
            del kept["record"]
            outcome.failed = tuple(outcome.failed) + ((("record",), failure),)
        try:
            _commit(targets, kept, overwrite)
        except SceneError as error:
            outcome = error
        else:
            outcome.path = text
            for warning in outcome.warnings:
                progress.message(f"tavlin: warning: {warning.replace(job[0], text, 1)}")
            if outcome.failed:
                outcome = SceneError("; ".join(
                    f"{text}: {' and '.join(os.path.basename(finals[kind]) for kind in kinds)} not written: {message}"
                    for kinds, message in outcome.failed) + " (the scene's other outputs were written)")
    if isinstance(outcome, SceneError):
        outcome = SceneError(str(outcome).replace(job[0], text, 1))
        progress.message(f"tavlin: {outcome}")
    results[index][1] = outcome
    progress.scene_done()


def _write_record(path, record, finals):
    """The scene's record, naming the outputs written; None, or why it
    could not be written."""
    from ._provenance import file_record, write_record
    try:
        write_record(path, file_record(record, {kind: os.path.basename(final) for kind, final in finals.items()}))
    except OSError as error:
        return f"{error.strerror or error}"
    return None


def _run_serial(jobs, options, overwrite, progress, results):
    for job in jobs:
        source, text, _, targets, _ = job
        try:
            callback = progress.scene(text)
            outcome = segment_file(source, options, targets, progress=callback)
        except SceneError as error:
            outcome = error
        except KeyboardInterrupt:
            raise
        except MemoryError as error:  # before the scene's size was known
            outcome = SceneError(f"{source}: not enough memory ({type(error).__name__}: {error})")
        except Exception as error:  # anything else a reader or writer raises
            first = (str(error).strip().splitlines() or [type(error).__name__])[0]
            outcome = SceneError(f"{source}: {type(error).__name__}: {first}")
        _finish(job, outcome, overwrite, progress, results)


def _local_cluster(distributed, workers):
    """A LocalCluster of worker processes, every address on 127.0.0.1 (the
    dashboards' on free ports). Its processes start with Ctrl-C ignored: at a
    terminal it reaches the whole process group, and the client, which owns
    the outputs, stops them itself. The workers log only what is critical: a
    task's error reaches the client as its exception, and what a worker logs
    at the error level besides is Dask's own, such as the traceback of a
    heartbeat to a scheduler that an interrupted call has just closed."""
    previous = None
    if threading.current_thread() is threading.main_thread():
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                        silence_logs=50)
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


# How long a --scheduler address has to answer.
_CONNECT_SECONDS = 5


def _first_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def _run_on_cluster(jobs, options, overwrite, progress, results, workers, scheduler):
    distributed = require("distributed")
    cluster = None
    client = None
    futures = []
    logs = _quiet_dask_logs()
    try:
        if scheduler is None:
            cluster = _local_cluster(distributed, workers)
            client = distributed.Client(cluster)
        else:
            try:
                client = distributed.Client(scheduler, timeout=_CONNECT_SECONDS)
            except Exception as error:
                trust = " and trusts --tls-cert's CA" if scheduler.startswith("tls://") else ""
                raise SceneError(f"--scheduler {scheduler}: no scheduler answered within {_CONNECT_SECONDS} s "
                                 f"({_first_line(error)}); check the address and that the scheduler runs"
                                 f"{trust}") from None
        # One engine thread a task unless asked: a worker runs a task a core.
        task_options = (options if options.threads is not None else
                        dataclasses.replace(options, threads=DEFAULTS.task_threads))
        by_future = {}
        for job in jobs:
            future = client.submit(_task, job[0], task_options, job[3], pure=False)
            futures.append(future)
            by_future[future.key] = job
        for future in distributed.as_completed(futures):
            job = by_future[future.key]
            try:
                outcome = future.result()
            except SceneError as error:
                outcome = error
            except Exception as error:  # a worker lost, a task cancelled on the cluster, and the like
                if scheduler is not None and client.status != "running":
                    raise _scheduler_lost(scheduler, results) from None
                outcome = SceneError(f"{job[1]}: {type(error).__name__}: {error}")
            _finish(job, outcome, overwrite, progress, results)
    finally:
        if client is not None:
            if futures and client.status == "running":
                client.cancel(futures)
            client.close()
        if cluster is not None:
            cluster.close()
        _restore_logs(logs)


def _scheduler_lost(scheduler, results):
    """The one error of a batch whose --scheduler went away in mid-run: Dask
    cancels every task it had (a worker lost is different: its tasks run
    again elsewhere). The scenes finished before it keep their outputs."""
    left = sum(1 for _, outcome in results if outcome is None)
    return SceneError(f"--scheduler {scheduler}: the connection to the scheduler was lost in mid-run; "
                      f"{left} of {len(results)} scenes not done and none of their outputs written")


def _quiet_dask_logs():
    """Dask's client logs the tracebacks of a lost scheduler (and of its
    attempts to reconnect) as errors, some under the names of the asyncio
    and tornado modules they pass through; the command says what happened in
    one line of its own. Nothing else in the client logs while the scenes
    run on the cluster. Returns the level to put back."""
    previous = logging.root.manager.disable
    logging.disable(logging.ERROR)
    return previous


def _restore_logs(previous):
    logging.disable(previous)
