"""Ingest from Python beside its floor, in one run: a social graph (persons, cities, KNOWS and LIVES_IN) loaded
through the batch calls and index builds, and the same rows loaded by hand-written SQLite through the sqlite3
module. The two take turns over several repetitions (the order alternating); medians and ratios are printed
with the machine's load.

The floor, stated exactly: one SQLite file with the engine's connection settings (WAL, synchronous=NORMAL, the
same cache and mmap sizes), a plain schema
    person(nid INTEGER PRIMARY KEY, id INTEGER, name TEXT, age INTEGER), city(nid INTEGER PRIMARY KEY, id, name)
    knows(src INTEGER NOT NULL, dst INTEGER NOT NULL), lives_in(src INTEGER NOT NULL, dst INTEGER NOT NULL)
filled in one transaction per phase by executemany over tuples made before the clock starts (the fastest path
sqlite3 documents); the node phase ends with CREATE INDEX person_id ON person(id) over the filled table, and no
full-text index. The relationship phase inserts the same pairs, in the same calls of --chunk pairs, with no
check of the ends (a plain schema has none). The engine's phases: batch_create_nodes for each label (one call
each), create_index(Person, id), create_fulltext_index(Person, name), commit; then batch_create_edges in calls
of --chunk pairs, commit.

Usage: python3 bench/ingest_python.py [--persons N] [--knows N] [--reps N] [--chunk N] [--only engine|sqlite]
(PYTHONPATH must reach the quillmere package.)"""

import argparse
import os
import random
import sqlite3
import statistics
import tempfile
import time
from pathlib import Path
from typing import Any

import quillmere

SETTINGS = (
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "PRAGMA cache_size=-32000",
    "PRAGMA mmap_size=268435456",
)


def make_graph(persons: int, cities: int, knows: int) -> dict[str, Any]:
    rng = random.Random(42)
    first = ["Ann", "Bob", "Cy", "Di", "Ed", "Flo", "Gus", "Hal", "Ida", "Jo"]
    person_rows = [
        {"id": number, "name": f"{first[number % 10]} Person{number}", "age": 18 + number % 70}
        for number in range(persons)
    ]
    city_rows = [{"id": number, "name": f"City{number}"} for number in range(cities)]
    # Engine ids: persons 1..persons, then the cities, as a fresh file hands them out.
    knows_pairs = [(rng.randint(1, persons), rng.randint(1, persons)) for _ in range(knows)]
    lives_in_pairs = [(number + 1, persons + 1 + rng.randrange(cities)) for number in range(persons)]
    return {"persons": person_rows, "cities": city_rows, "knows": knows_pairs, "lives_in": lives_in_pairs}


def chunks(pairs: list[tuple[int, int]], size: int) -> list[list[tuple[int, int]]]:
    return [pairs[at : at + size] for at in range(0, len(pairs), size)]


def fresh(path: Path) -> None:
    for suffix in ("", "-wal", "-shm"):
        Path(str(path) + suffix).unlink(missing_ok=True)


def engine_run(path: Path, graph: dict[str, Any], chunk: int) -> dict[str, float]:
    fresh(path)
    database = quillmere.Database(str(path))
    times: dict[str, float] = {}
    start = time.perf_counter()
    tx = database.begin_write()
    step = time.perf_counter()
    ids = tx.batch_create_nodes("Person", graph["persons"])
    tx.batch_create_nodes("City", graph["cities"])
    times["batch_create_nodes"] = time.perf_counter() - step
    assert ids[0] == 1 and ids[-1] == len(graph["persons"])
    step = time.perf_counter()
    tx.create_index("Person", "id")
    times["create_index"] = time.perf_counter() - step
    step = time.perf_counter()
    tx.create_fulltext_index("Person", "name")
    times["create_fulltext_index"] = time.perf_counter() - step
    tx.commit()
    times["nodes"] = time.perf_counter() - start
    start = time.perf_counter()
    tx = database.begin_write()
    for edge_type, key in (("KNOWS", "knows"), ("LIVES_IN", "lives_in")):
        for part in chunks(graph[key], chunk):
            tx.batch_create_edges(edge_type, part)
    tx.commit()
    times["edges"] = time.perf_counter() - start
    database.close()
    return times


def sqlite_run(path: Path, graph: dict[str, Any], tuples: dict[str, Any], chunk: int) -> dict[str, float]:
    fresh(path)
    connection = sqlite3.connect(str(path), isolation_level=None)
    for pragma in SETTINGS:
        connection.execute(pragma)
    connection.execute("CREATE TABLE person(nid INTEGER PRIMARY KEY, id INTEGER, name TEXT, age INTEGER)")
    connection.execute("CREATE TABLE city(nid INTEGER PRIMARY KEY, id INTEGER, name TEXT)")
    connection.execute("CREATE TABLE knows(src INTEGER NOT NULL, dst INTEGER NOT NULL)")
    connection.execute("CREATE TABLE lives_in(src INTEGER NOT NULL, dst INTEGER NOT NULL)")
    times: dict[str, float] = {}
    start = time.perf_counter()
    connection.execute("BEGIN")
    connection.executemany("INSERT INTO person VALUES (?, ?, ?, ?)", tuples["persons"])
    connection.executemany("INSERT INTO city VALUES (?, ?, ?)", tuples["cities"])
    step = time.perf_counter()
    connection.execute("CREATE INDEX person_id ON person(id)")
    times["create_index"] = time.perf_counter() - step
    connection.execute("COMMIT")
    times["nodes"] = time.perf_counter() - start
    start = time.perf_counter()
    connection.execute("BEGIN")
    for table, key in (("knows", "knows"), ("lives_in", "lives_in")):
        for part in chunks(graph[key], chunk):
            connection.executemany(f"INSERT INTO {table} VALUES (?, ?)", part)
    connection.execute("COMMIT")
    times["edges"] = time.perf_counter() - start
    connection.close()
    return times


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--persons", type=int, default=100_000)
    parser.add_argument("--cities", type=int, default=2_000)
    parser.add_argument("--knows", type=int, default=2_950_000)
    parser.add_argument("--chunk", type=int, default=50_000)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--only", choices=("engine", "sqlite"))
    parser.add_argument("--dir", default=None, help="where the files go (default: a temporary directory)")
    args = parser.parse_args()
    graph = make_graph(args.persons, args.cities, args.knows)
    nodes = args.persons + args.cities
    edges = len(graph["knows"]) + len(graph["lives_in"])
    tuples = {
        "persons": [(at + 1, p["id"], p["name"], p["age"]) for at, p in enumerate(graph["persons"])],
        "cities": [(args.persons + at + 1, c["id"], c["name"]) for at, c in enumerate(graph["cities"])],
    }
    runs: dict[str, list[dict[str, float]]] = {"engine": [], "sqlite": []}
    with tempfile.TemporaryDirectory(dir=args.dir) as scratch:
        for rep in range(args.reps):
            order = ["engine", "sqlite"] if rep % 2 == 0 else ["sqlite", "engine"]
            for who in order:
                if args.only and who != args.only:
                    continue
                path = Path(scratch) / f"{who}.db"
                times = engine_run(path, graph, args.chunk) if who == "engine" else sqlite_run(
                    path, graph, tuples, args.chunk)
                runs[who].append(times)
                print(f"rep {rep} {who}: " + ", ".join(f"{k} {v:.3f}s" for k, v in times.items()), flush=True)
    medians = {who: {k: statistics.median(r[k] for r in rs) for k in rs[0]} for who, rs in runs.items() if rs}
    print(f"\n{nodes} nodes, {edges} relationships, calls of {args.chunk}, {args.reps} reps, "
          f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    for who, m in medians.items():
        print(f"{who:7} median: " + ", ".join(f"{k} {v:.3f}s" for k, v in m.items()))
        print(f"{'':7}         nodes {nodes / m['nodes'] / 1e3:.0f} K/s, edges {edges / m['edges'] / 1e3:.0f} K/s")
    if len(medians) == 2:
        engine, floor = medians["engine"], medians["sqlite"]
        print(f"ratio engine/sqlite: nodes {engine['nodes'] / floor['nodes']:.2f}x, "
              f"create_index {engine['create_index'] / floor['create_index']:.2f}x, "
              f"edges {engine['edges'] / floor['edges']:.2f}x")


if __name__ == "__main__":
    main()
