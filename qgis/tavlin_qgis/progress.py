"""The package's progress callable on a QgsProcessingFeedback: its stages'
reports made a percentage (weighted by the costs the package predicts for
them) and a line of text as each stage starts, and the user's Cancel made an exception raised
through the package's calls.

The package calls progress(stage, done, total) on the thread that called it
(the algorithm's: Processing runs algorithms on a worker thread) and, while
it writes, on its writer threads. The exception is a KeyboardInterrupt, as
Ctrl-C is to the command: the engine stops between two iterations when its
progress callable raises, the writers pass it on to the calling thread,
and the command's code removes what is not complete."""

import threading

from tavlin._progress import stage_text


class Canceled(KeyboardInterrupt):
    """The user canceled the algorithm."""


class FeedbackProgress:
    """progress(stage, done, total) for the package's calls; ``expect``
    takes the predicted cost of each stage (tavlin._progress.scene_costs)."""

    def __init__(self, feedback):
        self.feedback = feedback
        self._lock = threading.Lock()
        self._costs = {}
        self._fractions = {}
        self._seen = set()
        self._percent = 0.0

    def expect(self, costs):
        with self._lock:
            self._costs = {stage: float(cost) for stage, cost in costs.items() if cost > 0}

    def check(self):
        """Raises Canceled once the user has canceled."""
        if self.feedback is not None and self.feedback.isCanceled():
            raise Canceled

    def __call__(self, stage, done, total):
        self.check()
        if self.feedback is None:
            return
        with self._lock:
            fraction = min(max(done / total, 0.0), 1.0) if total > 0 else 1.0
            self._fractions[stage] = max(self._fractions.get(stage, 0.0), fraction)
            weight = sum(self._costs.values())
            if weight > 0:
                # Stages side by side each add their share; it never goes back.
                reached = sum(cost * self._fractions.get(name, 0.0) for name, cost in self._costs.items())
                self._percent = max(self._percent, 100.0 * reached / weight)
            text = stage_text(stage, done, total) if stage not in self._seen else None
            self._seen.add(stage)
            percent = self._percent
            # The feedback is told under the lock: the writer threads take turns.
            if text is not None:
                self.feedback.setProgressText(text)
            self.feedback.setProgress(percent)
