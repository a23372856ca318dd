"""What the cluster tests run in the client's network namespace
(cluster_netns): ``python3 cluster_jobs.py JOB SCHEDULER [options]``.

  wait      connect and wait for --workers workers; prints "ready"
  tiled     tavlin.superpixels_tiled of --scene into --out (.npy); with
            --kill-holder, SIGKILLs in mid-call a worker that holds a
            clustered tile the call still needs, printing "killed ADDRESS";
            with --kill-scheduler, SIGKILLs the scheduler then; a failed
            call prints "failed: TYPE: MESSAGE" and exits 1

Every wait is bounded (--timeout); a job that runs out of time exits 3.
The worker processes share this machine's process ids: the kill is by the
id the worker itself reports.
"""

import argparse
import os
import signal
import sys
import threading
import time

import distributed


def _client(arguments):
    security = None
    if arguments.tls:
        ca, cert, key = arguments.tls
        security = distributed.Security(tls_ca_file=ca, tls_client_cert=cert, tls_client_key=key,
                                        require_encryption=True)
    return distributed.Client(arguments.scheduler, timeout=20, security=security)


def _until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            print(f"timed out waiting for {what}", flush=True)
            sys.exit(3)
        time.sleep(0.05)


def _held_clusters(dask_scheduler):
    """The workers holding a finished clustering task of a tiled call."""
    return sorted({worker.address for key, task in dask_scheduler.tasks.items()
                   if "tavlin-tiled-cluster" in str(key) and task.state == "memory" for worker in task.who_has})


def _kill(client, address):
    pids = client.run(os.getpid, workers=[address])
    os.kill(pids[address], signal.SIGKILL)
    print(f"killed {address}", flush=True)


def tiled(arguments):
    import numpy as np
    import tavlin
    with _client(arguments) as client:
        client.wait_for_workers(arguments.workers, timeout=60)
        done = {}

        def call():
            try:
                done["result"] = tavlin.superpixels_tiled(client, arguments.scene, arguments.n_segments,
                                                          tile=arguments.tile, out=arguments.out,
                                                          **({"distance": arguments.distance}
                                                             if arguments.distance else {}))
            except BaseException as error:  # reported below
                done["error"] = error

        thread = threading.Thread(target=call)
        thread.start()
        if arguments.kill_holder:
            holders = _until(lambda: client.run_on_scheduler(_held_clusters) or not thread.is_alive(),
                             arguments.timeout, "a clustered tile")
            if holders is True:
                print("the call ended before a tile was clustered", flush=True)
                sys.exit(3)
            _kill(client, holders[0])
        if arguments.kill_scheduler:
            _until(lambda: client.run_on_scheduler(_held_clusters) or not thread.is_alive(), arguments.timeout,
                   "a clustered tile")
            os.kill(client.run_on_scheduler(os.getpid), signal.SIGKILL)
            print("killed the scheduler", flush=True)
        thread.join(arguments.timeout)
        if thread.is_alive():
            print("timed out waiting for the tiled call", flush=True)
            sys.exit(3)
        if "error" in done:
            error = done["error"]
            print(f"failed: {type(error).__name__}: {error}", flush=True)
            sys.exit(1)
        labels, seeds, info = done["result"]
        np.save(arguments.out + ".seeds.npy", seeds)
        print(f"count {info['count']}", flush=True)


def wait(arguments):
    with _client(arguments) as client:
        client.wait_for_workers(arguments.workers, timeout=arguments.timeout)
        print("ready", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("job", choices=["wait", "tiled"])
    parser.add_argument("scheduler")
    parser.add_argument("--tls", nargs=3, metavar=("CA", "CERT", "KEY"))
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--scene")
    parser.add_argument("--n-segments", type=int)
    parser.add_argument("--tile", type=int)
    parser.add_argument("--distance")
    parser.add_argument("--out")
    parser.add_argument("--kill-holder", action="store_true")
    parser.add_argument("--kill-scheduler", action="store_true")
    arguments = parser.parse_args()
    {"wait": wait, "tiled": tiled}[arguments.job](arguments)


if __name__ == "__main__":
    main()
