"""The ``tavlin`` command's progress display: one line on the terminal,
rewritten in place, naming the stage a scene is in (reading, clustering,
the connectivity pass, each output), how far it has gone, the time elapsed
and an estimate of the time left.

The work reports through one small interface, a callable

    progress(stage, done, total)

that a stage calls as it advances (``done`` of ``total`` units: bytes read,
iterations, superpixels written, tiles; ``done == total`` when it ends). The
readers and writers take it as an optional ``progress=`` argument and call
it from the thread they run on; :func:`report` calls it when given, so that
a stage needs no test of its own for None.

The line is drawn only on a terminal, and refreshed every half second by a
timer thread, so that the elapsed time moves even while a stage cannot
report (a compiled call such as GDAL's polygonisation). ``quiet`` draws
nothing; ``verbose`` adds a line for each stage a scene finishes, with its
time, on any stream."""

import shutil
import sys
import threading
import time

from ._options import DEFAULTS

# What the line says for each stage, given done and total.
_UNITS = 1 << 20


def _reading(done, total):
    return f"reading {done / _UNITS:.0f}/{total / _UNITS:.0f} MB"


_STAGE_TEXT = {
    "reading": _reading,
    "clustering": lambda done, total: f"clustering, iteration {done}/{total}",
    "connectivity": lambda done, total: "connectivity pass",
    "features": lambda done, total: "features" if total <= 1 else f"features, {done}/{total} tiles",
    "labels": lambda done, total: f"writing labels, {done}/{total} rows",
    "polygons": lambda done, total: f"writing polygons, {done}/{total} superpixels",
    "spectra": lambda done, total: f"writing the mean spectra, {done}/{total} superpixels",
    "features.csv": lambda done, total: f"writing features, {done}/{total} superpixels",
    "quicklook": lambda done, total: "writing the quick look",
    "levels": lambda done, total: "merging the levels" if done == 0 else f"writing levels, {done - 1}/{total - 1}",
    "scan": lambda done, total: f"scanning tiles, {done}/{total}",
    "weight": lambda done, total: f"fitting the spatial weight, {done}/{total} tiles",
    "cluster": lambda done, total: f"clustering tiles, {done}/{total}",
    "merge": lambda done, total: "joining the tiles' pieces",
    "write": lambda done, total: f"labelling tiles, {done}/{total}",
    "fallback": lambda done, total: f"labelling tiles, {done}/{total}",
}


def stage_text(stage, done, total):
    """The words of the line for a stage."""
    text = _STAGE_TEXT.get(stage)
    return text(done, total) if text is not None else f"{stage} {done}/{total}"


def report(progress, stage, done, total):
    """Calls progress(stage, done, total) when progress is given."""
    if progress is not None:
        progress(stage, done, total)


def interrupt_of(progress):
    """A scene's tracker's cancel check (its ``check()``, which raises once
    the user has canceled), for tavlin.superpixels' interrupt=, which asks
    it while the engine prepares the cube and clusters it; None for a plain
    callable, which has none."""
    return getattr(progress, "check", None)


def expect(progress, costs):
    """Tells a scene's tracker the stages to come and their predicted cost
    (any unit, the same for all: the estimate of the time left scales them
    by the pace measured so far). A plain callable ignores it."""
    plan = getattr(progress, "expect", None)
    if plan is not None:
        plan(costs)


# Seconds a unit of each stage, as measured on a 1200 x 1200 x 100 int16
# scene at -n 5000 on all of 15 cores; only their ratios matter, since the
# estimate scales them by the pace of the stages done.
_RATES = {"reading": 2.0e-9,          # a byte
          "clustering": 3.0e-10,      # a pixel-band of one iteration
          "connectivity": 1.5e-8,     # a pixel
          "features": 7.0e-10,        # a pixel-band
          "labels": 2.0e-8,           # a pixel
          "polygons": 7.0e-8,         # a pixel
          "spectra": 4.0e-6,          # a superpixel-band
          "features.csv": 4.0e-7,     # a superpixel-band
          "quicklook": 2.0e-7,        # a pixel
          "levels": 1.0e-9}           # a pixel-band (the hierarchy's merges and its GeoTIFF; estimated, not measured)


def scene_costs(rows, cols, bands, itemsize, count, iterations=10, connectivity=DEFAULTS.connectivity, polygons=False,
                features=False, quicklook=False, read=True, levels=False):
    """The predicted cost of each stage of one whole-scene run, for expect()."""
    pixels = rows * cols
    costs = {}
    if read:
        costs["reading"] = _RATES["reading"] * pixels * bands * itemsize
    costs["clustering"] = _RATES["clustering"] * pixels * bands * iterations
    if connectivity:
        costs["connectivity"] = _RATES["connectivity"] * pixels
    costs["labels"] = _RATES["labels"] * pixels
    if polygons or features:
        costs["features"] = _RATES["features"] * pixels * bands
    if polygons:
        costs["polygons"] = _RATES["polygons"] * pixels
        costs["spectra"] = _RATES["spectra"] * count * bands
    if features:
        costs["features.csv"] = _RATES["features.csv"] * count * bands
    if quicklook:
        costs["quicklook"] = _RATES["quicklook"] * pixels
    if levels:
        costs["levels"] = _RATES["levels"] * pixels * bands
    return costs


def tiled_costs(rows, cols, bands, itemsize, count, connectivity=DEFAULTS.connectivity, polygons=False,
                features=False, quicklook=False, fitted_weight=True):
    """scene_costs for a --tile run: the scan reads the scene, the tiles'
    clustering reads it again with the halos and clusters it, the
    features read it a third time."""
    costs = scene_costs(rows, cols, bands, itemsize, count, connectivity=connectivity, polygons=polygons,
                        features=features, quicklook=quicklook)
    reading = costs.pop("reading")
    costs["scan"] = reading
    if fitted_weight:  # the weight's pass reads the scene once more
        costs["weight"] = reading
    costs["cluster"] = costs.pop("clustering") + reading
    costs["merge"] = costs.pop("connectivity", 0.0)
    costs["write"] = costs["labels"]
    if "features" in costs:
        costs["features"] += reading
    return costs


def clock(seconds):
    """M:SS (H:MM:SS from an hour)."""
    seconds = int(round(max(seconds, 0.0)))
    hours, rest = divmod(seconds, 3600)
    if hours:
        return f"{hours}:{rest // 60:02d}:{rest % 60:02d}"
    return f"{rest // 60}:{rest % 60:02d}"


class SceneTracker:
    """The progress of one scene: the callable its stages report to."""

    def __init__(self, display, name):
        self.display = display
        self.name = name
        self.start = time.monotonic()
        self.costs = {}
        self.finished = []          # (stage, seconds, done, total) in order
        self.stage = None
        self.stage_start = self.start
        self.done = 0
        self.total = 0

    def expect(self, costs):
        with self.display.lock:
            self.costs = dict(costs)

    def __call__(self, stage, done, total):
        now = time.monotonic()
        logged = None
        with self.display.lock:
            if stage != self.stage:
                logged = self._close_stage(now)
                self.stage, self.stage_start = stage, now
            self.done, self.total = done, total
        if logged:
            self.display.log(logged)
        self.display.refresh()

    def _close_stage(self, now):
        """Ends the stage running, if any; its verbose line."""
        if self.stage is None:
            return None
        seconds = now - self.stage_start
        self.finished.append((self.stage, seconds, self.done, self.total))
        text = f"{self.name}: {self._finished_text(self.stage, self.done, self.total)} in {seconds:.1f} s"
        self.stage = None
        return text

    @staticmethod
    def _finished_text(stage, done, total):
        if stage == "reading":
            return f"read {total / _UNITS:.0f} MB"
        return stage_text(stage, total, total)

    def close(self):
        with self.display.lock:
            logged = self._close_stage(time.monotonic())
        if logged:
            self.display.log(logged)

    def fraction(self):
        if self.total and self.total > 0:
            return min(max(self.done / self.total, 0.0), 1.0)
        return 0.0

    def left(self, now):
        """Seconds left for the scene at the pace so far, or None before
        there is a pace to go by."""
        if not self.costs or self.stage is None:
            return None
        done_stages = {stage for stage, *_ in self.finished}
        current = self.costs.get(self.stage, 0.0)
        predicted_done = sum(self.costs.get(stage, 0.0) for stage in done_stages) + current * self.fraction()
        predicted_left = current * (1.0 - self.fraction()) + sum(
            cost for stage, cost in self.costs.items() if stage not in done_stages and stage != self.stage)
        elapsed = now - self.start
        if predicted_done <= 0.0 or elapsed < 0.5:
            return None
        return predicted_left * elapsed / predicted_done

    def text(self, now):
        if self.stage is None:
            return f"{self.name}: starting"
        parts = [f"{self.name}: {stage_text(self.stage, self.done, self.total)}",
                 f"{clock(now - self.start)} elapsed"]
        left = self.left(now)
        if left is not None:
            parts.append(f"about {clock(left)} left")
        return ", ".join(parts)


class Display:
    """The one line of a run: scenes done out of all (when there are
    several), the scene running and its stage, elapsed, time left. Nothing
    unless the stream is a terminal and quiet is off; verbose lines on any
    stream. Thread-safe: the timer and the reporting threads share it."""

    def __init__(self, scenes, stream=None, enabled=None, quiet=False, verbose=False, interval=0.5):
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            enabled = _is_terminal(self.stream)
        self.enabled = bool(enabled) and not quiet
        self.verbose = bool(verbose) and not quiet
        self.quiet = quiet
        self.total = scenes
        self.done = 0
        self.start = time.monotonic()
        self.tracker = None
        self.lock = threading.RLock()
        self.width = 0
        self.shown = False
        self.interval = interval
        self._stop = threading.Event()
        self._timer = None
        if self.enabled:
            self._timer = threading.Thread(target=self._tick, name="tavlin-progress", daemon=True)
            self._timer.start()

    def _tick(self):
        while not self._stop.wait(self.interval):
            self.refresh()

    # What the batch calls.

    def scene(self, name):
        """The tracker of the scene starting: the progress callable its
        stages report to."""
        with self.lock:
            self.tracker = SceneTracker(self, name)
        self.refresh()
        return self.tracker

    def scene_done(self):
        with self.lock:
            tracker, self.tracker = self.tracker, None
            self.done += 1
        if tracker is not None:
            tracker.close()
        self.refresh()

    def message(self, text):
        """A line of its own (a warning, a failure), the progress line kept."""
        with self.lock:
            self._clear()
            print(text, file=sys.stderr, flush=True)
            self._draw()

    def log(self, text):
        """A verbose line."""
        if self.verbose:
            self.message(text)

    def close(self):
        self._stop.set()
        if self._timer is not None:
            self._timer.join()
        with self.lock:
            if self.shown:
                self.stream.write("\n")
                self.stream.flush()
                self.shown = False

    # Drawing.

    def line(self, now=None):
        now = time.monotonic() if now is None else now
        parts = []
        if self.total > 1:
            width = 16
            filled = width * self.done // max(self.total, 1)
            head = f"[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} scenes"
            elapsed = now - self.start
            if self.done:
                left = elapsed / self.done * (self.total - self.done)
                head += f", {clock(elapsed)} elapsed, about {clock(left)} left"
            else:
                head += f", {clock(elapsed)} elapsed"
            parts.append(head)
        if self.tracker is not None:
            parts.append(self.tracker.text(now))
        elif self.total <= 1:
            parts.append(f"{'done' if self.done else 'starting'}, {clock(now - self.start)} elapsed")
        return " | ".join(parts)

    def refresh(self):
        if not self.enabled:
            return
        with self.lock:
            self._draw()

    def _draw(self):
        if not self.enabled or self._stop.is_set() and not self.shown:
            return
        columns = shutil.get_terminal_size((100, 24)).columns
        text = self.line()[:max(columns - 1, 20)]
        self.stream.write("\r" + text.ljust(self.width))
        self.stream.flush()
        self.width = len(text)
        self.shown = True

    def _clear(self):
        if self.shown:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()


def _is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False
