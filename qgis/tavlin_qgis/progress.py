"""The package's progress callable for a QgsProcessingFeedback, and the run
of the package's work beside the algorithm's thread so that the feedback is
told from that thread alone.

The package calls progress(stage, done, total) from the thread its call
runs on and, while it writes, from its writer threads; :func:`run_reported`
runs the work on a thread of its own, and the algorithm's thread (where
Processing put it, a worker thread in the desktop application) relays what
was reported: a percentage, weighted by the costs the package predicts for
its stages, and a line of text as each stage starts. It also looks at
feedback.isCanceled() and, once canceled, makes the next report raise
Canceled: a KeyboardInterrupt, as Ctrl-C is to the command, so that the
writers pass it on to their caller and what is not complete is removed.
The engine asks :meth:`FeedbackProgress.check` itself (the package's
interrupt=) while it prepares the cube and between two iterations, so a
Cancel ends the clustering within milliseconds of its work."""

import threading

from tavlin._progress import stage_text

# Seconds between two looks at the work and the feedback.
RELAY_SECONDS = 0.05


class Canceled(KeyboardInterrupt):
    """The user canceled the algorithm."""


class FeedbackProgress:
    """progress(stage, done, total) for the package's calls (any thread);
    ``expect`` takes the predicted cost of each stage
    (tavlin._progress.scene_costs); ``relay`` tells the feedback, on the
    algorithm's thread."""

    def __init__(self, feedback):
        self.feedback = feedback
        self.canceled = threading.Event()
        self._lock = threading.Lock()
        self._costs = {}
        self._fractions = {}
        self._last = None
        self._texts = []
        self._percent = 0.0
        self._told = None

    def expect(self, costs):
        with self._lock:
            self._costs = {stage: float(cost) for stage, cost in costs.items() if cost > 0}

    def check(self):
        """Raises Canceled once the user has canceled."""
        if self.canceled.is_set():
            raise Canceled

    def __call__(self, stage, done, total):
        self.check()
        with self._lock:
            if stage not in self._fractions:
                self._texts.append(stage_text(stage, done, total))
                self._fractions[stage] = 0.0
            if self._last is not None and self._last[0] != stage and self._last[1] <= 1:
                # A stage told only as it starts ends when the next one reports.
                self._fractions[self._last[0]] = 1.0
            self._last = (stage, total)
            fraction = min(max(done / total, 0.0), 1.0) if total > 0 else 1.0
            self._fractions[stage] = max(self._fractions[stage], fraction)
            weight = sum(self._costs.values())
            if weight > 0:
                # Stages side by side each add their share; it never goes back.
                reached = sum(cost * self._fractions.get(name, 0.0) for name, cost in self._costs.items())
                self._percent = max(self._percent, 100.0 * reached / weight)

    def relay(self, finished=False):
        """Tells the feedback what was reported since, and hears its Cancel."""
        with self._lock:
            texts, self._texts = self._texts, []
            percent = 100.0 if finished else self._percent
        for text in texts:
            self.feedback.setProgressText(text)
        if percent != self._told:
            self.feedback.setProgress(percent)
            self._told = percent
        if self.feedback.isCanceled():
            self.canceled.set()


def run_reported(feedback, work):
    """work(progress) on a thread of its own, its reports relayed to the
    feedback and the feedback's Cancel to it from the calling thread;
    returns what it returns or raises what it raises (Canceled once
    canceled)."""
    progress = FeedbackProgress(feedback)
    outcome = {}

    def target():
        try:
            outcome["value"] = work(progress)
        except BaseException as error:  # noqa: B902 (raised again on the calling thread)
            outcome["error"] = error

    thread = threading.Thread(target=target, name="tavlin-qgis", daemon=True)
    thread.start()
    while thread.is_alive():
        thread.join(RELAY_SECONDS)
        progress.relay()
    if "error" in outcome:
        progress.relay()
        raise outcome["error"]
    progress.relay(finished=True)
    progress.check()  # a Cancel heard at the end still writes nothing
    return outcome["value"]
