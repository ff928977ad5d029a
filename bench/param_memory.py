"""What a statement's parameter costs in memory: the growth of the process's peak resident set (its high-water
mark) while one statement reads a large parameter, as a ratio to the parameter's own size.

Each measurement runs in a fresh interpreter, so that no other measurement's high water hides it: the child opens
an in-memory database, runs the statement once on a small parameter (so the code and caches the run needs are in
place), builds the large parameter, takes the growth of its resident set as the parameter's own size, resets the
high-water mark (/proc/self/clear_refs), runs the statement once and reports how far the high-water mark rose above
the resident set it started from. A ratio of 1 means the statement held one copy of the parameter beside the host's
own object.

The parameters and the statements reading them:
    string  "x" * n, read by RETURN size($p)
    list    the integers 10**9 .. 10**9 + n (none of them a shared small int), read by RETURN size($p)
    map     {"k0": 0, "k1": 1, ...}, read by RETURN $p.k0
built to about --sizes megabytes each (50, 100 and 300 by default). Medians of --reps runs per case are printed with
the machine's load before and after.

Usage: python3 bench/param_memory.py [--sizes MB ...] [--kinds KIND ...] [--reps N] [--cap MB]
(PYTHONPATH must reach the quillmere package.) --cap opens the database with that max_query_memory_mb (default 0,
no cap, so that every parameter is read).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
from dataclasses import dataclass

KINDS = ("string", "list", "map")

# Runs in the child: argv is kind, megabytes, cap. Prints one JSON object.
CHILD = r"""
import json, re, sys
import quillmere

kind, megabytes, cap = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def status(field):
    with open("/proc/self/status") as f:
        return int(re.search(field + r":\s+(\d+) kB", f.read()).group(1)) * 1024

def build(size):
    if kind == "string":
        return "x" * size
    if kind == "list":
        return list(range(10**9, 10**9 + size // 40))  # 8 bytes of list slot and 32 of int object each
    return {f"k{i}": i for i in range(size // 120)}  # about 120 bytes an entry, key and value included

QUERY = {"string": "RETURN size($p) AS n", "list": "RETURN size($p) AS n", "map": "RETURN $p.k0 AS n"}[kind]

db = quillmere.Database(":memory:", max_query_memory_mb=cap)
db.query(QUERY, {"p": build(4096)})
before = status("VmRSS")
param = build(megabytes << 20)
own = status("VmRSS") - before
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
except OSError:
    pass  # the high-water mark then starts where building the parameter left it
start = status("VmRSS")
answer = db.query(QUERY, {"p": param})
peak = status("VmHWM")
print(json.dumps({"own": own, "growth": peak - start, "answer": answer[0]["n"]}))
"""


@dataclass
class Figure:
    kind: str
    megabytes: int
    own_mb: float
    growth_mb: float
    ratio: float


def measure(kind: str, megabytes: int, cap: int) -> dict[str, int]:
    done = subprocess.run(
        [sys.executable, "-c", CHILD, kind, str(megabytes), str(cap)],
        capture_output=True, text=True, check=True, timeout=600,
    )
    return json.loads(done.stdout)


def load() -> str:
    return " ".join(f"{figure:.2f}" for figure in os.getloadavg())


def main(argv: list[str] | None = None) -> list[Figure]:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[50, 100, 300])
    parser.add_argument("--kinds", choices=KINDS, nargs="+", default=list(KINDS))
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--cap", type=int, default=0)
    args = parser.parse_args(argv)
    print(f"load before: {load()}")
    print(f"{'kind':8} {'MB':>5} {'own MB':>8} {'peak growth MB':>15} {'ratio':>6}")
    figures = []
    for kind in args.kinds:
        for megabytes in args.sizes:
            runs = [measure(kind, megabytes, args.cap) for _ in range(args.reps)]
            own = statistics.median(run["own"] for run in runs) / 2**20
            growth = statistics.median(run["growth"] for run in runs) / 2**20
            ratio = statistics.median(run["growth"] / run["own"] for run in runs)
            figures.append(Figure(kind, megabytes, own, growth, ratio))
            print(f"{kind:8} {megabytes:5} {own:8.1f} {growth:15.1f} {ratio:6.2f}", flush=True)
    print(f"load after: {load()}")
    return figures


if __name__ == "__main__":
    main()
