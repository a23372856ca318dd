"""Turns a tavlin_bench run into the table of docs/performance.md.

    build/bench/tavlin_bench --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/bench_table.py bench.json

One Markdown row per case and distance kind: the reference loop's fastest
call, then the engine's fastest call on one thread and on all threads, each
with its speed-up against the reference of the same run; a last column says
whether every engine run gave the reference's labels and seeds. The context
line gives the machine and its load average when the run started.
"""

import json
import re
import sys


def milliseconds(ms):
    if ms >= 100:
        return f"{ms:.0f} ms"
    return f"{ms:.1f} ms" if ms >= 10 else f"{ms:.2f} ms"


def main(path):
    with open(path, encoding="utf-8") as f:
        run = json.load(f)
    context = run["context"]
    load = ", ".join(f"{x:.1f}" for x in context.get("load_avg", []))
    print(f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"{context.get('date')}, load average {load}")
    print()
    cases = {}
    engines = []
    for b in run["benchmarks"]:
        m = re.match(r"(reference|engine_\d+_threads?)/([^/]+)/([^/]+)/", b["name"])
        if not m:
            continue
        who, case, kind = m.groups()
        if who != "reference" and who not in engines:
            engines.append(who)
        cases.setdefault((case, kind), {})[who] = b
    head = "| cube | kind | reference |"
    rule = "|---|---|---|"
    for who in engines:
        head += f" {who.replace('engine_', '').replace('_', ' ')} | speed-up |"
        rule += "---|---|"
    print(head + " identical |")
    print(rule + "---|")
    for (case, kind), runs in cases.items():
        row = f"| {case} | {kind} | {milliseconds(runs['reference']['best_ms'])} |"
        identical = True
        for who in engines:
            b = runs[who]
            row += f" {milliseconds(b['best_ms'])} | {b['speedup']:.2f}x |"
            identical = identical and b.get("identical") == 1
        print(row + (" yes |" if identical else " **no** |"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench.json")
