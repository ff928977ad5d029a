"""What a statement's parameter costs in memory: the growth of the process's peak resident set (its high-water
mark) while one statement reads or writes a large parameter, as a ratio to the parameter's own size.

Each measurement runs in a fresh interpreter, so that no other measurement's high water hides it: the child opens
its database, runs the statement once on a small parameter (so the code and caches the run needs are in place),
builds the large parameter, takes the growth of its resident set as the parameter's own size, resets the
high-water mark (/proc/self/clear_refs), runs the statement once and reports how far the high-water mark rose above
the resident set it started from. A ratio of 1 means the statement held one copy of the parameter beside the host's
own object.

Reading, on an in-memory database:
    string  "x" * n, read by RETURN size($p)
    list    the integers 10**9 .. 10**9 + n (none of them a shared small int), read by RETURN size($p)
    map     {"k0": 0, "k1": 1, ...}, read by RETURN $p.k0
Writing "x" * n, on a database file in a fresh directory, as a user stores a large value:
    create  CREATE (s:S {v: $p})
    set     SET s.v = $p on a node made with a short v
    sqlite3-insert, sqlite3-update
            the baseline: the same value inserted into (updated in) a table of the same shape as the node table
            (key, label, value; WITHOUT ROWID) through Python's sqlite3, with the pragmas quillmere opens a file
            with (WAL, synchronous NORMAL, a 32 MB page cache, 256 MB of mmap)
Cases are built to about --sizes megabytes each (50, 100 and 300 by default) and run in interleaved repetitions:
each of --reps rounds runs every case once. Medians are printed, with the write cases' ratio to their sqlite3
baseline, and the machine's load before and after.

Usage: python3 bench/param_memory.py [--sizes MB ...] [--kinds KIND ...] [--reps N] [--cap MB]
(PYTHONPATH must reach the quillmere package.) --cap opens quillmere's databases with that max_query_memory_mb
(default 0, no cap, so that every parameter is read or written).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass

READS = ("string", "list", "map")
WRITES = ("create", "set")
BASELINES = {"create": "sqlite3-insert", "set": "sqlite3-update"}
KINDS = READS + WRITES + tuple(BASELINES.values())

# Runs in the child: argv is kind, megabytes, cap, and a directory for the database file. Prints one JSON object.
CHILD = r"""
import json, os, re, sys

kind, megabytes, cap, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def status(field):
    with open("/proc/self/status") as f:
        return int(re.search(field + r":\s+(\d+) kB", f.read()).group(1)) * 1024

def build(size):
    if kind == "list":
        return list(range(10**9, 10**9 + size // 40))  # 8 bytes of list slot and 32 of int object each
    if kind == "map":
        return {f"k{i}": i for i in range(size // 120)}  # about 120 bytes an entry, key and value included
    return "x" * size

path = os.path.join(folder, "bench.db")
if kind.startswith("sqlite3"):
    import sqlite3
    conn = sqlite3.connect(path, isolation_level=None)
    for pragma in ("journal_mode=WAL", "synchronous=NORMAL", "cache_size=-32000", "mmap_size=268435456"):
        conn.execute("PRAGMA " + pragma)
    conn.execute("CREATE TABLE nodes (key BLOB PRIMARY KEY, label TEXT NOT NULL DEFAULT '', value BLOB NOT NULL) "
                 "WITHOUT ROWID")
    conn.execute("INSERT INTO nodes VALUES (?, 'S', ?)", (b"\0" * 8, "x"))
    if kind == "sqlite3-insert":
        def run(value):
            conn.execute("INSERT OR REPLACE INTO nodes VALUES (?, 'S', ?)", (b"\1" * 8, value))
    else:
        def run(value):
            conn.execute("UPDATE nodes SET value = ? WHERE key = ?", (value, b"\0" * 8))
    check = lambda: conn.execute("SELECT max(length(value)) FROM nodes").fetchone()[0]
else:
    import quillmere
    if kind in ("create", "set"):
        db = quillmere.Database(path, max_query_memory_mb=cap)
        db.execute("CREATE (:S {v: 'x'})")
        query = "CREATE (s:S {v: $p})" if kind == "create" else "MATCH (s:S) SET s.v = $p"
        run = lambda value: db.execute(query, {"p": value})
        check = lambda: db.query("MATCH (s:S) RETURN max(size(s.v)) AS n")[0]["n"]
    else:
        db = quillmere.Database(":memory:", max_query_memory_mb=cap)
        query = {"string": "RETURN size($p) AS n", "list": "RETURN size($p) AS n", "map": "RETURN $p.k0 AS n"}[kind]
        answers = []
        run = lambda value: answers.append(db.query(query, {"p": value})[0]["n"])
        check = lambda: answers[-1]
run(build(4096))
before = status("VmRSS")
param = build(megabytes << 20)
own = status("VmRSS") - before
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
except OSError:
    pass  # the high-water mark then starts where building the parameter left it
start = status("VmRSS")
run(param)
peak = status("VmHWM")
print(json.dumps({"own": own, "growth": peak - start, "answer": check()}))
"""


@dataclass
class Figure:
    kind: str
    megabytes: int
    own_mb: float
    growth_mb: float
    ratio: float


def measure(kind: str, megabytes: int, cap: int) -> dict[str, int]:
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, kind, str(megabytes), str(cap), folder],
            capture_output=True, text=True, check=False, timeout=600,
        )
    if done.returncode != 0:
        raise RuntimeError(f"{kind} at {megabytes} MB failed:\n{done.stderr}")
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
    # A write measured without its baseline has nothing to be compared with: the baseline joins it.
    kinds = list(dict.fromkeys(args.kinds + [BASELINES[kind] for kind in args.kinds if kind in BASELINES]))
    cases = [(kind, megabytes) for megabytes in args.sizes for kind in kinds]
    print(f"load before: {load()}")
    runs: dict[tuple[str, int], list[dict[str, int]]] = {case: [] for case in cases}
    for _ in range(args.reps):
        for kind, megabytes in cases:
            runs[(kind, megabytes)].append(measure(kind, megabytes, args.cap))
    print(f"{'kind':15} {'MB':>5} {'own MB':>8} {'peak growth MB':>15} {'ratio':>6} {'/ baseline':>11}")
    figures = {}
    for kind, megabytes in cases:
        done = runs[(kind, megabytes)]
        own = statistics.median(run["own"] for run in done) / 2**20
        growth = statistics.median(run["growth"] for run in done) / 2**20
        ratio = statistics.median(run["growth"] / run["own"] for run in done)
        figures[(kind, megabytes)] = Figure(kind, megabytes, own, growth, ratio)
    for kind, megabytes in cases:
        figure = figures[(kind, megabytes)]
        baseline = figures.get((BASELINES.get(kind, ""), megabytes))
        against = f"{figure.ratio / baseline.ratio:11.2f}" if baseline is not None else ""
        print(f"{kind:15} {megabytes:5} {figure.own_mb:8.1f} {figure.growth_mb:15.1f} {figure.ratio:6.2f} {against}")
    print(f"load after: {load()}")
    return list(figures.values())


if __name__ == "__main__":
    main()
