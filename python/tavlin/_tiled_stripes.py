"""The striped mode of tavlin.superpixels_tiled: the scene cut into stripes
of all its rows (a range of cols each), every stripe read once and held by
one worker for the whole call, exact without a halo.

The engine's raster order runs down the rows of col 0, then col 1, ...: all
of a seed's pixels in one stripe come before all its pixels in the stripes
of later cols. So a seed's running sums go from stripe to stripe, each
adding its pixels to the partial sums the stripe before it handed on: the
additions of the whole-scene call in its order (tavlin/stripes.h). Each of
the ten iterations:

1. assign: every stripe assigns its pixels against the seeds whose windows
   reach it (sent to it alone) and answers with the seeds its labels hold;
2. sums: each seed's sums go along the stripes that hold it, in col order.
   A stripe's part for the seeds it holds first needs nothing from another
   stripe, so every stripe starts at once; a seed's next stripe waits only
   for the one before it in the seed's chain: the step is as deep as the
   most stripes one seed spans (usually two or three), not as the stripes;
3. update: the client turns the complete sums into the seeds' new states,
   as the whole call does, and the next iteration starts from them.

Tasks carry seed states and partial sums only; a stripe stays in its
worker's memory across the tasks (tasks restricted to that worker). A lost
worker's stripes are read again on another worker and their assignments
replayed from the first iteration with the recorded seed states.
"""

import math
import threading

import numpy as np

from . import _tavlin, _tiled, _tiles_merge
from ._errors import EngineError, NotFiniteError

# What a stripe holds for each pixel besides its values in their own type:
# the engine's mask, labels, claims, the sums' labels and best distances and
# the kinds' pixel norms or sums (up to 39 bytes), the task's mask.
STRIPE_PIXEL_BYTES = 48


class _HeldStripe:
    """A stripe on its worker: its values and pixels inside, and once
    opened the engine's stripe. Never sent anywhere (tasks that use it run
    where it is)."""

    __slots__ = ("cube", "inside", "box", "stripe", "floored", "lock")

    def __init__(self, cube, inside, box):
        self.cube, self.inside, self.box = cube, inside, box
        self.stripe = None
        # A stripe takes one call at a time: a worker of several threads may
        # run two of its tasks at once (two links of its chains).
        self.lock = threading.Lock()

    def __repr__(self):
        return f"<stripe cols {self.box[2]}:{self.box[3]}>"


def _read_task(values, values_box, mask, mask_box, nodata, box, threads):
    """Reads a stripe (once for the whole call) and scans it by the
    whole-scene call's rules."""
    cube = _tiled._values(values, values_box)
    inside = _tiled._inside(cube, mask, mask_box, nodata)
    return _HeldStripe(cube, inside, box)


def _scan_of(held, threads):
    cube, inside = held.cube, held.inside
    rows, cols = cube.shape[:2]
    _, _, col0, _ = held.box
    scan = _tavlin._scan_tile(cube, inside, None, threads)
    if inside is None:
        count = rows * cols
        row_sum = cols * (rows * (rows - 1) // 2)
        col_sum = rows * (cols * col0 + cols * (cols - 1) // 2)
    else:
        count = int(np.count_nonzero(inside))
        in_row = np.count_nonzero(inside, axis=1).astype(np.int64)
        in_col = np.count_nonzero(inside, axis=0).astype(np.int64)
        row_sum = int(np.dot(in_row, np.arange(rows, dtype=np.int64)))
        col_sum = int(np.dot(in_col, np.arange(col0, col0 + cols, dtype=np.int64)))
    return dict(pixels=rows * cols, inside=count, finite=bool(scan["finite"]), largest=float(scan["largest"]),
                row_sum=row_sum, col_sum=col_sum)


def _first_col_task(held):
    """The stripe's first col and its pixels inside (None: all), which the
    stripe to its left needs for the pairs across their edge."""
    return held.cube[:, :1].copy(), None if held.inside is None else held.inside[:, :1].copy()


def _weight_task(held, after, plan, threads):
    """The fitted weight's histogram of the pairs that start in the stripe:
    those within it from the values held, those across its right edge from
    its last col and `after`, the next stripe's first col (None for the last
    stripe)."""
    _, rows, col0, col1 = held.box
    counts = []
    inner_end = col1 if after is None else col1 - 1
    with held.lock:
        if inner_end > col0:
            mask = None if held.inside is None else held.inside.astype(np.uint8)
            counts.append(_tavlin._window_weight_counts(held.cube, 0, col0, 0, rows, col0, inner_end, plan, mask,
                                                        threads))
        if after is not None:
            next_cube, next_inside = after
            cube = np.concatenate([held.cube[:, -1:], next_cube], axis=1)
            mask = None
            if held.inside is not None or next_inside is not None:
                own = np.ones((rows, 1), dtype=bool) if held.inside is None else held.inside[:, -1:]
                other = np.ones((rows, 1), dtype=bool) if next_inside is None else next_inside
                mask = np.concatenate([own, other], axis=1).astype(np.uint8)
            counts.append(_tavlin._window_weight_counts(cube, 0, col1 - 1, 0, rows, col1 - 1, col1, plan, mask, threads))
    return np.sum(counts, axis=0, dtype=np.int64)


def _open_task(held, plan, threads):
    """Opens the engine's stripe on the values held; gives its grid seeds."""
    mask = None if held.inside is None else held.inside.astype(np.uint8)
    held.stripe, seeds = _tavlin._open_stripe(held.cube, held.box[2], plan, mask, None, threads)
    held.floored = _tiled._floored_count(held.cube, held.inside, plan)
    return dict(seeds, floored=held.floored)


def _assign_task(held, message):
    number, row, col, spectra = message
    with held.lock:
        return held.stripe.assign(number, row, col, spectra)


def _zero_sums(count, bands):
    return (np.zeros(count), np.zeros(count), np.zeros(count), np.zeros((count, bands)))


def _first_task(held, number, complete, bands):
    """The partial sums of the seeds whose chains start in this stripe:
    those the assignment took, where complete, else added from zeros."""
    with held.lock:
        taken = held.stripe.assigned_sums(number[complete])
        rest = number[~complete]
        added = held.stripe.add_rows(rest, *_zero_sums(rest.size, bands)) if rest.size else _zero_sums(0, bands)
    output = [np.empty((number.size,) + np.shape(part)[1:]) for part in taken]
    for part, a, b in zip(output, taken, added):
        part[complete] = a
        part[~complete] = b
    return (number, *output)


def _add_task(held, number, bands, before):
    """Adds the stripe's pixels to the sums of the seeds `number`: from
    zeros, or from the partial sums the stripes before handed on (before: a
    list of their outputs, (numbers, pixels, row sums, col sums, band
    sums) each)."""
    if not before:
        sums = _zero_sums(number.size, bands)
    else:
        sums = _zero_sums(number.size, bands)
        for given in before:
            given_number = given[0]
            at = np.searchsorted(given_number, number)
            at = np.minimum(at, max(given_number.size - 1, 0))
            hit = given_number[at] == number if given_number.size else np.zeros(number.size, dtype=bool)
            for target, source in zip(sums, given[1:]):
                target[hit] = source[at[hit]]
    with held.lock:
        return (number, *held.stripe.add_rows(number, *sums))


def _handed_on(output, number):
    """The part of an _add_task output for the seeds `number`, which go on
    to the next stripe of their chains: a small message, cut where the
    output lies."""
    at = np.searchsorted(output[0], number)
    return (number, *(part[at] for part in output[1:]))


def _finish_task(held, kept, connectivity, shape):
    """The stripe's cluster labels as grid numbers, and with connectivity
    its pieces: the result _tiled's merge and write steps take."""
    with held.lock:
        cluster = held.stripe.cluster()
    claimed = cluster >= 0
    cluster[claimed] = kept[cluster[claimed]]
    result = dict(drift_ok=True, floored=held.floored)
    _, _, col0, _ = held.box
    if connectivity:
        table = _tiles_merge.tile_pieces(cluster, 0, col0, shape[0], shape[1], held.inside)
        result["map"] = np.asarray(table["piece"])
        result["pieces"] = _tiles_merge.table_for_merge(table)
    else:
        result["map"] = cluster
    return result


def stripe_edges(cols, count):
    """count stripes of nearly equal cols (fewer where the scene has fewer
    cols)."""
    count = max(1, min(count, cols))
    return [cols * i // count for i in range(count + 1)]


def stripe_count(client, scene, bands, rows, cols):
    """How many stripes and why: one for each thread of the cluster's
    workers, more where a worker's memory (its share per thread) cannot
    hold one; None when not even a stripe of one col fits (the halo mode
    then runs)."""
    workers = client.scheduler_info().get("workers", {})
    if not workers:
        client.wait_for_workers(1)
        workers = client.scheduler_info().get("workers", {})
    threads = sum(max(1, int(w.get("nthreads") or 1)) for w in workers.values()) or 1
    itemsize = 8 if scene.dtype.kind == "f" and scene.dtype.itemsize not in (4, 8) else scene.dtype.itemsize
    pixel_bytes = bands * itemsize + STRIPE_PIXEL_BYTES
    memory = _tiled._task_memory(client)
    count = threads
    why = f"one stripe a worker thread ({threads})"
    if memory is not None:
        limit, tasks = memory
        budget = _tiled.TILE_MEMORY_SHARE * limit / max(1, tasks)
        if rows * pixel_bytes > budget:
            return None, (f"a stripe of one col ({rows} rows, {rows * pixel_bytes / 2**20:.1f} MiB) does not fit "
                          f"{_tiled.TILE_MEMORY_SHARE:.0%} of a worker's memory limit per thread")
        fitting = max(1, int(budget // (rows * pixel_bytes)))
        if math.ceil(cols / count) > fitting:
            count = math.ceil(cols / fitting)
            why = f"stripes of at most {fitting} cols, as a worker's memory holds"
    if rows * math.ceil(cols / count) * max(bands, 1) > _tavlin_largest():
        count = math.ceil(rows * cols * max(bands, 1) / _tavlin_largest())
        why = "stripes of at most 2147483647 values, the engine's limit for one call"
    return min(count, cols), why


def _tavlin_largest():
    from . import _options
    return _options.LARGEST


def _reaching(x, y, S, rows, lo, hi):
    """The seeds whose windows, trunc(y - S) <= col < trunc(y + S) and the
    same in x over the scene's rows, reach cols lo .. hi - 1."""
    left, right = np.trunc(x - S), np.trunc(x + S)
    top, bottom = np.trunc(y - S), np.trunc(y + S)
    return (right > 0) & (left < rows) & (left < right) & (top < hi) & (bottom > lo)


class _Stripes:
    """The client's side of one striped call: the stripes' holders (futures
    restricted to their workers) and what replays a lost one."""

    def __init__(self, run, scene, mask, nodata, threads, rows, cols, count):
        self.run, self.client = run, run.client
        self.scene, self.mask, self.nodata, self.threads = scene, mask, nodata, threads
        self.rows, self.cols = rows, cols
        edges = stripe_edges(cols, count)
        self.boxes = [(0, rows, edges[i], edges[i + 1]) for i in range(len(edges) - 1)]
        self.workers = [None] * len(self.boxes)
        self.held = [None] * len(self.boxes)
        self.plan = None
        self.messages = []  # every iteration's seed states, for a replay
        self.replays = 0

    def _pick_workers(self):
        """A worker's address for each of its threads (waiting for a worker
        when the cluster has none yet)."""
        info = self.client.scheduler_info().get("workers", {})
        if not info:
            self.client.wait_for_workers(1)
            info = self.client.scheduler_info().get("workers", {})
        slots = []
        for address, worker in info.items():
            slots.extend([address] * max(1, int(worker.get("nthreads") or 1)))
        return slots

    def submit(self, i, function, *args):
        """A task run where stripe i is held (and nowhere else)."""
        key = f"tavlin-stripes-{function.__name__}-{self.run.token}-{i}-{self.run.batches}-{len(self.run.futures)}"
        future = self.client.submit(function, *args, key=key, workers=[self.workers[i]],
                                    allow_other_workers=False, pure=False)
        self.run.futures.append(future)
        return future

    def scatter(self, i, data):
        """data sent to stripe i's worker (_StripesLost when it left)."""
        try:
            [future] = self.client.scatter([data], workers=[self.workers[i]], hash=False)
        except KeyError:  # the scheduler no longer knows the worker
            lost = self.lost()
            if lost:
                raise _StripesLost(lost) from None
            raise
        return future

    def read(self, i):
        values, values_box = _tiled._windows(self.scene, self.boxes[i])
        mask, mask_box = _tiled._windows(self.mask, self.boxes[i])
        values = self._task_argument(values, i)
        mask = self._task_argument(mask, i)
        self.held[i] = self.submit(i, _read_task, values, values_box, mask, mask_box, self.nodata, self.boxes[i],
                                   self.threads)

    def _task_argument(self, value, i):
        import dask
        if dask.is_dask_collection(value):
            [future] = self.client.compute([value], workers=[self.workers[i]])
            return future
        return value

    def start(self):
        slots = self._pick_workers()
        for i in range(len(self.boxes)):
            self.workers[i] = slots[i % len(slots)]
            self.read(i)
        scans = self.retrying(lambda: self.gather([self.submit(i, _scan_of, self.held[i], self.threads)
                                                   for i in range(len(self.boxes))]), 0)
        return _tiled._combine_scans(scans)

    def lost(self):
        """The stripes whose worker has left the cluster."""
        present = set(self.client.scheduler_info().get("workers", {}))
        return [i for i, worker in enumerate(self.workers) if worker not in present]

    def gather(self, futures):
        """The futures' results; _StripesLost when a stripe's worker left
        meanwhile (its tasks, held to it, would wait for it for ever)."""
        import distributed
        while True:
            try:
                distributed.wait(futures, timeout=0.5)
                break
            except distributed.TimeoutError:
                pass
            lost = self.lost()
            if lost:
                self.client.cancel(futures)
                raise _StripesLost(lost)
        lost = self.lost()
        if lost:
            raise _StripesLost(lost)
        return self.client.gather(futures)

    def open(self, plan):
        self.plan = plan
        return self.retrying(lambda: self.gather([self.submit(i, _open_task, self.held[i], plan, self.threads)
                                                  for i in range(len(self.boxes))]), 0)

    def weight_counts(self, plan):
        """Every stripe's histogram for the fitted weight (_weight_task)."""
        def step():
            last = len(self.boxes) - 1
            firsts = [self.submit(i, _first_col_task, self.held[i]) for i in range(1, last + 1)]
            return self.gather([self.submit(i, _weight_task, self.held[i], firsts[i] if i < last else None, plan,
                                            self.threads) for i in range(last + 1)])
        return self.retrying(step, 0)

    def replay(self, lost, iterations):
        """Stripes whose worker was lost: read again on a worker still
        there, opened (once the plan is known), and their assignments of the
        first `iterations` iterations replayed with the recorded seed
        states, so that their labels are those they held. A loss during the
        replay starts it again."""
        while lost:
            self.replays += len(lost)
            slots = self._pick_workers()
            for n, i in enumerate(lost):
                self.workers[i] = slots[(n + len(self.boxes)) % len(slots)]
            try:
                for i in lost:
                    self.read(i)
                    if self.plan is not None:
                        self.gather([self.submit(i, _open_task, self.held[i], self.plan, self.threads)])
                    for message in self.messages[:iterations]:
                        self.gather([self.submit(i, _assign_task, self.held[i], self.scatter(i, message[i]))])
                lost = []
            except _StripesLost as again:
                lost = sorted(set(lost) | set(again.stripes))

    def retrying(self, step, iterations):
        """step() until it ends without a stripe lost, replaying the lost
        stripes in between (through `iterations` iterations)."""
        while True:
            try:
                return step()
            except _StripesLost as lost:
                self.replay(lost.stripes, iterations)


class _StripesLost(Exception):
    """Stripes whose worker left the cluster in mid-call."""

    def __init__(self, stripes):
        super().__init__(f"stripes {stripes} lost with their workers")
        self.stripes = stripes


def segment(run, scene, mask, settings, rows, cols, bands, count, target, why):
    """The striped call, after _tiled's checks: labels, seeds and info as
    _tiled._segment gives them."""
    nodata, threads, connectivity = settings.nodata, settings.threads, settings.connectivity
    n_segments = settings.n_segments(rows * cols)
    stripes = _Stripes(run, scene, mask, nodata, threads, rows, cols, count)
    boxes = stripes.boxes
    info = dict(mode="stripes", mode_reason=why, stripes=len(boxes), tile=(rows, boxes[0][3] - boxes[0][2]),
                tiles=len(boxes), halo=0, drift_cap=0, tiles_rerun=0, largest_drift_cap=0, largest_halo=0)

    # 1. Every stripe read once and scanned; the scans combined.
    scan = stripes.start()
    if not scan["finite"]:
        raise NotFiniteError()
    inside = scan["inside"]
    scan.update(rows=rows, cols=cols)
    info.update(inside=inside, n_segments=min(n_segments, inside) if inside > 0 else n_segments,
                pixels_read=scan["pixels"], scene_pixels=rows * cols)

    # 2. The plan, as the halo mode's: the call's grid, and the weight fitted
    # to the scene unless one was given (each stripe's histogram of the pairs
    # that start in it, added on the client).
    def scene_plan(weight):
        return _tavlin._scene_plan(rows, cols, bands, n_segments, settings.distance_kind, weight, settings.normalize,
                                   settings.floor_nonpositive, scan["largest"], inside, seeds=False,
                                   count_grid=settings.count_grid)

    plan = scene_plan(settings.weight(bands))
    if settings.spatial_weight is None and inside > 0:
        counts = np.sum(stripes.weight_counts(plan), axis=0, dtype=np.int64)
        weight = info["_weight"] = _tavlin._fitted_weight(plan, counts)
        plan = scene_plan(weight)
    step = int(plan["grid_step"])
    info.update(scale=float(plan["scale"]), grid_step=step)
    if target is not None:
        target.create()
    if plan["fallback"] or inside == 0:
        info.setdefault("floored_values", 0)
        return _tiled._whole_image(run, scene, mask, nodata, boxes, scan, target, info)

    # 3. The stripes opened: their grid seeds, in grid order stripe after stripe.
    opened = stripes.open(plan)
    info["floored_values"] = sum(o["floored"] for o in opened)
    kept = np.concatenate([np.asarray(o["grid"], dtype=np.int64) for o in opened])
    n = kept.size
    if n == 0:
        return _tiled._whole_image(run, scene, mask, nodata, boxes, scan, target, info)
    x = np.concatenate([o["row"] for o in opened])
    y = np.concatenate([o["col"] for o in opened])
    spectra = np.concatenate([np.asarray(o["spectra"]).reshape(-1, bands) for o in opened]).reshape(n, bands)
    numbers = np.arange(n, dtype=np.int64)

    # 4. The iterations, each run again after a stripe was lost (the lost
    # stripes replayed up to it first).
    depths, evaluations = [], 0
    for iteration in range(10):
        if run.progress is not None:
            run.progress("cluster", iteration, 10)
        message = []
        for box in boxes:
            reach = _reaching(x, y, step, rows, box[2], box[3])
            message.append((numbers[reach], x[reach], y[reach], np.ascontiguousarray(spectra[reach])))
        stripes.messages.append(message)
        found, depth, sums = stripes.retrying(lambda: _iteration(stripes, message, n, bands), iteration)
        evaluations += found
        depths.append(depth)
        x, y, spectra = _tavlin._update_seed_states(bands, *sums, x, y, spectra)
        spectra = np.asarray(spectra).reshape(n, bands)
    if run.progress is not None:
        run.progress("cluster", 10, 10)
    info.update(chain_depth=depths, evaluations=evaluations)

    # 5. The labels, through _tiled's merge and write.
    [shared_kept] = run.client.scatter([kept], broadcast=True, hash=False)
    out = None if target is None else target.task_target

    def labels():
        results = [stripes.submit(i, _finish_task, stripes.held[i], shared_kept, connectivity, (rows, cols))
                   for i in range(len(boxes))]
        summaries = stripes.gather([stripes.submit(i, _tiled._summary, results[i]) for i in range(len(boxes))])
        if connectivity:
            finals, label_count, merged_inside = _tiles_merge.merge_pieces([s["pieces"] for s in summaries], rows,
                                                                           cols, n)
            if merged_inside != inside:
                raise EngineError(f"the pieces hold {merged_inside} pixels inside, the scan found {inside}")
            tables = [np.asarray(final, dtype=np.int64) + 1 for final in finals]
        else:
            label_count = n
            tables = [shared_kept] * len(boxes)
        written = [stripes.submit(i, _tiled._relabel_task, results[i], connectivity, tables[i], out, boxes[i])
                   for i in range(len(boxes))]
        if target is not None:
            stripes.gather(written)
        return written, label_count

    written, label_count = stripes.retrying(labels, 10)
    info.update(count=label_count, stripe_replays=stripes.replays)
    seeds = np.full((label_count, 2), np.nan)
    shown = min(label_count, n)
    seeds[:shown, 0] = x[:shown]
    seeds[:shown, 1] = y[:shown]
    return (None if target is not None else _tiled._finish(run, written, boxes, None)), seeds, info


def _iteration(stripes, message, n, bands):
    """One iteration's assignment and sums: the distance evaluations, the
    depth of the chains and the seeds' complete sums (pixels, row, col and
    band sums of every seed; zeros for a seed no stripe holds)."""
    count = len(stripes.boxes)
    held = stripes.gather([stripes.submit(i, _assign_task, stripes.held[i], stripes.scatter(i, message[i]))
                           for i in range(count)])
    evaluations = sum(int(h["evaluations"]) for h in held)
    # Each seed's chain: the stripes holding it, in col order; link j of a
    # chain is its j-th stripe.
    owner = np.concatenate([np.full(h["number"].size, i, dtype=np.int64) for i, h in enumerate(held)])
    seed = np.concatenate([np.asarray(h["number"], dtype=np.int64) for h in held])
    order = np.lexsort((owner, seed))
    seed, owner = seed[order], owner[order]
    first = np.ones(seed.size, dtype=bool)
    first[1:] = seed[1:] != seed[:-1]
    starts = np.flatnonzero(first)
    link = np.arange(seed.size) - np.repeat(starts, np.diff(np.append(starts, seed.size)))
    last = np.ones(seed.size, dtype=bool)
    last[:-1] = seed[1:] != seed[:-1]
    depth = int(link.max()) + 1 if link.size else 0
    outputs, ends = {}, []
    for j in range(depth):
        at_link = link == j
        for i in range(count):
            here = at_link & (owner == i)
            if not here.any():
                continue
            before = []
            if j > 0:
                previous = np.flatnonzero(here) - 1  # each seed's entry before, in its chain
                for p in np.unique(owner[previous]):
                    p = int(p)
                    going = seed[previous[owner[previous] == p]]
                    # Only the seeds that go on travel, not the stripe's whole output.
                    before.append(stripes.submit(p, _handed_on, outputs[(p, j - 1)], going))
            if j == 0:
                complete = held[i]["complete"][np.searchsorted(held[i]["number"], seed[here])]
                future = stripes.submit(i, _first_task, stripes.held[i], seed[here], complete, bands)
            else:
                future = stripes.submit(i, _add_task, stripes.held[i], seed[here], bands, before)
            outputs[(i, j)] = future
            if last[here].any():
                ends.append((future, seed[here & last]))
    done = stripes.gather([future for future, _ in ends])
    pixels, row_sum, col_sum = np.zeros(n), np.zeros(n), np.zeros(n)
    band_sums = np.zeros((n, bands))
    for (_, finished), output in zip(ends, done):
        at = np.searchsorted(output[0], finished)
        pixels[finished] = output[1][at]
        row_sum[finished] = output[2][at]
        col_sum[finished] = output[3][at]
        band_sums[finished] = np.asarray(output[4]).reshape(-1, bands)[at]
    return evaluations, depth, (pixels, row_sum, col_sum, band_sums)
