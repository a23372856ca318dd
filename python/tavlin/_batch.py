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
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

from ._errors import NotFiniteError
from ._options import DEFAULTS
from ._raster_read import SceneError, read_scene, require
from ._raster_write import output_names, write_features, write_labels, write_polygons, write_quicklook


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
    threads: object = None
    levels: object = None  # the hierarchy's counts (--levels), strictly decreasing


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


def segment_file(text, options, targets, progress=None):
    """Reads one scene, segments it and writes its outputs at the names in
    ``targets`` ({kind: path}). Runs in the client or on a worker, which
    reads the file itself."""
    from ._features import features
    from ._superpixels import superpixels

    scene = read_scene(text, bands=options.bands, axes=options.axes, nodata=options.nodata, mask=options.mask,
                       apply_scale=options.apply_scale)
    info = scene.info
    try:
        labels = superpixels(scene.cube, options.n_segments, distance=options.distance,
                             spatial_weight=options.spatial_weight,
                             connectivity=options.connectivity, mask=scene.mask, nodata=scene.nodata,
                             threads=options.threads, progress=progress)
    except NotFiniteError:
        raise SceneError(f"{text}: NaN or Inf among the values read; give the fill value with --nodata (e.g. "
                         "--nodata nan) or a --mask") from None
    except ValueError as error:
        raise SceneError(f"{text}: {error}") from None
    warnings = []
    if info.crs is None:
        warnings.append(f"{text}: no CRS: the labels are written without georeferencing")
    write_labels(targets["labels"], labels, info)
    if options.levels:
        from ._levels_write import write_levels
        write_levels(targets["levels"], scene.cube, labels, options.levels, info, options.distance, options.threads)
    if options.polygons or options.features:
        feats = features(scene.cube, labels, threads=options.threads)
        if options.polygons:
            write_polygons(targets["polygons"], labels, feats, scene)
        if options.features:
            write_features(targets, labels, feats, scene)
    if options.quicklook:
        write_quicklook(targets["quicklook"], scene.cube, labels, scene.wavelengths)
    return SceneResult(path=text, count=int(labels.max(initial=0)), rows=info.rows, cols=info.cols,
                       bands=len(scene.band_numbers), warnings=tuple(warnings))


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
    """Moves a scene's complete outputs to their final names; with overwrite
    off, a name taken in the meantime fails the scene, and the outputs
    already moved are taken back."""
    moved = []
    try:
        for kind, final in finals.items():
            if overwrite:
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
    except BaseException:
        for final in moved:
            if not overwrite:
                os.unlink(final)
        raise


class Progress:
    """One line on a terminal: scenes done out of all, elapsed, the time
    left at the pace so far; or a scene's iterations. Nothing otherwise."""

    def __init__(self, total, stream=None, enabled=None):
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = self.stream.isatty() if enabled is None else enabled
        self.total = total
        self.done = 0
        self.start = time.monotonic()
        self.shown = False

    def _show(self, text):
        if self.enabled:
            self.stream.write("\r" + text.ljust(72)[:100])
            self.stream.flush()
            self.shown = True

    def scene_done(self):
        self.done += 1
        elapsed = time.monotonic() - self.start
        left = elapsed / self.done * (self.total - self.done)
        width = 24
        filled = width * self.done // max(self.total, 1)
        self._show(f"[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} scenes, "
                   f"{_clock(elapsed)} elapsed, about {_clock(left)} left")

    def iterations(self, name):
        def report(done, total):
            self._show(f"{name}: iteration {done}/{total}, {_clock(time.monotonic() - self.start)} elapsed")
        return report

    def message(self, text):
        """A line of its own (a warning, a failure), the progress line kept."""
        if self.shown:
            self.stream.write("\r" + " " * 72 + "\r")
        print(text, file=sys.stderr)

    def close(self):
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def _clock(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


def run_batch(inputs, options, out_dir=".", overwrite=False, workers=None, scheduler=None, progress=None,
              report=print):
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
    for text in inputs:
        finals = output_names(text, out_dir, options.polygons, options.features, options.quicklook)
        if options.levels:
            from ._levels_write import levels_name
            finals["levels"] = levels_name(text, out_dir)
        clash = next((claimed[f] for f in finals.values() if f in claimed), None)
        existing = [f for f in finals.values() if os.path.exists(f)]
        if clash is not None:
            results.append([text, SceneError(f"{text}: its outputs have the names of {clash}'s; rename one "
                                             "file or run it with another --out")])
        elif existing and not overwrite:
            results.append([text, SceneError(f"{existing[0]}: exists; use --overwrite or another --out")])
        else:
            claimed.update({f: text for f in finals.values()})
            results.append([text, None])
            plans.append((len(results) - 1, text, finals))
    progress = progress if progress is not None else Progress(len(plans))
    for _, outcome in results:
        if outcome is not None:
            progress.message(f"tavlin: {outcome}")
    partial = tempfile.mkdtemp(prefix=".tavlin-partial-", dir=out_dir)
    try:
        jobs = []
        for index, text, finals in plans:
            targets = {kind: os.path.join(partial, f"{index}-{os.path.basename(final)}")
                       for kind, final in finals.items()}
            jobs.append((_absolute_input(text), text, finals, targets, index))
        if workers is None and scheduler is None:
            _run_serial(jobs, options, overwrite, progress, results)
        else:
            _run_on_cluster(jobs, options, overwrite, progress, results, workers, scheduler)
    finally:
        progress.close()
        shutil.rmtree(partial, ignore_errors=True)
    return [tuple(result) for result in results]


def _absolute_input(text):
    from ._raster_read import split_input
    source, variable = split_input(text)
    if not os.path.exists(source):
        return text
    source = os.path.abspath(source)
    return source if variable is None else f"{source}:{variable}"


def _finish(job, outcome, overwrite, progress, results):
    _, text, finals, targets, index = job
    if isinstance(outcome, SceneResult):
        try:
            _commit(targets, finals, overwrite)
        except SceneError as error:
            outcome = error
        else:
            outcome.path = text
            for warning in outcome.warnings:
                progress.message(f"tavlin: warning: {warning.replace(job[0], text, 1)}")
    if isinstance(outcome, SceneError):
        outcome = SceneError(str(outcome).replace(job[0], text, 1))
        progress.message(f"tavlin: {outcome}")
    results[index][1] = outcome
    progress.scene_done()


def _run_serial(jobs, options, overwrite, progress, results):
    single = len(jobs) == 1
    for job in jobs:
        source, text, _, targets, _ = job
        try:
            callback = progress.iterations(text) if single else None
            outcome = segment_file(source, options, targets, progress=callback)
        except SceneError as error:
            outcome = error
        except (KeyboardInterrupt, MemoryError):
            raise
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


def _run_on_cluster(jobs, options, overwrite, progress, results, workers, scheduler):
    distributed = require("distributed")
    cluster = None
    client = None
    futures = []
    try:
        if scheduler is None:
            cluster = _local_cluster(distributed, workers)
            client = distributed.Client(cluster)
        else:
            try:
                client = distributed.Client(scheduler, timeout=30)
            except Exception as error:
                raise SceneError(f"--scheduler {scheduler}: cannot connect ({error}); check the address") from None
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
                outcome = SceneError(f"{job[1]}: {type(error).__name__}: {error}")
            _finish(job, outcome, overwrite, progress, results)
    finally:
        if client is not None:
            if futures:
                client.cancel(futures)
            client.close()
        if cluster is not None:
            cluster.close()
