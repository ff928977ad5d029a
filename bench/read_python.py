"""Reads (and one MERGE) from Python beside hand-written SQLite, in one run: a social graph of --persons :Person
nodes (id, name, age, city) with about 30.5 FOLLOWS relationships out of each, queried through quillmere and the
same rows queried through the sqlite3 module. Every workload runs both sides in each repetition (the order
alternating), compares their answers and stops the run with AnswersDiffer when they disagree; the medians per
query and their ratio (engine over SQL) are printed with the machine's load before and after. The point lookup
has a third side, the layout's floor: the fewest reads the engine's own file allows for it (one statement that
searches the property index and then the node table), sent through the same sqlite3 module in the same
repetitions (the three sides take turns at going first), so that its ratio shows what the file layout allows in
the very state of the caches the engine's figure is measured in. A second graph,
of --knows-persons persons with --knows KNOWS relationships between them at random and a LIVES_IN from each
person to the :City named by its city, holds the figures a new user meets first: relationships of a type
counted, and persons counted per city (by the property, and by LIVES_IN).

The graph, seeded: person k has id 1,000,000 + k (far from the node ids, so an answer of node ids in place of the
`id` property shows), a name of 2 to 4 random syllables, an age in 18..80 and one of 50 city names; its out-degree
is drawn from 15..46 and its destinations at random among the other persons, with no loop and no pair twice.
The engine's file: batch_create_nodes, an index on :Person(id) and a trigram full-text index on :Person(name)
(which answers CONTAINS), batch_create_edges in calls of 50,000. The floor, stated exactly: one SQLite file with the
engine's connection settings (WAL, synchronous=NORMAL, the same cache and mmap sizes), ANALYZEd, holding
    persons(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, city TEXT)
    follows(src, dst, PRIMARY KEY (src, dst)) WITHOUT ROWID, with an index on follows(dst, src)
    person_name: an FTS5 trigram table (case-sensitive, as the engine's CONTAINS) over persons.name, kept by
    triggers as the engine keeps its full-text index.
The second graph's files: the engine's, from batch_create_nodes (persons, then 50 cities with a name) and
batch_create_edges, and one SQLite file, ANALYZEd, holding persons (as above, without the text table),
    knows(src, dst, PRIMARY KEY (src, dst)) WITHOUT ROWID, with an index on knows(dst, src)
    cities(id INTEGER PRIMARY KEY, name TEXT) and lives_in(person INTEGER PRIMARY KEY, city INTEGER).
The SQL of each workload is what a careful engineer would write for that schema (follows holds the persons' ids,
so a hop needs no join); the shortest path is a breadth-first search from both ends, one INSERT per level into
temporary tables, driven from Python. Each query runs in a transaction of its own on both sides (db.query and an
autocommit connection), except MERGE: it runs in a write transaction on each side that is rolled back after its
answer is read, so every repetition starts from the same files; only the statement is timed. The fixtures built
before the first repetition are frozen out of the garbage collector's passes (gc.freeze), which still run over
everything the timed statements make, on every side alike.

The workloads, and the queries each sends per repetition (--quick: fewer): a point lookup by id (1,000 ids), the ids
one hop out (1,000), the count of distinct persons two hops out (100), the top 3 persons by in-degree over the whole
graph (1), the count of two-hop paths through a person younger than 50 to one older than 25 over the whole graph
(1: from every person, some 41 M of 93 M paths counted in seconds), the count of distinct persons 1..3 hops out (20),
the length of a shortest path between two persons (20 pairs), one MERGE of 10,000 rows (half of them persons
that exist) with ON CREATE and ON MATCH SET, and the count of names holding a substring (5 substrings); on the
second graph, the count of all KNOWS relationships, and the persons counted per city by the property and by
LIVES_IN (1 each).

The two files take some 15 s to build at 100,000 persons: --cache DIR keeps them in DIR and reuses them when
they were built for the same graph (a file meta.json, written last, says which).

Usage: python3 bench/read_python.py [--persons N] [--knows-persons N] [--knows N] [--reps N] [--cache DIR] [--quick]
[--only WORKLOAD ...]
(PYTHONPATH must reach the quillmere package.) --quick: graphs of 2,000 persons and of 1,000 persons with 10,000
KNOWS, one repetition and a few queries per workload, as a smoke run."""

import argparse
import gc
import json
import os
import random
import sqlite3
import statistics
import tempfile
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import quillmere

SETTINGS = (
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "PRAGMA cache_size=-32000",
    "PRAGMA mmap_size=268435456",
)
FIRST_ID = 1_000_000
SEED = 48
EDGE_CHUNK = 50_000
# Bumped whenever the generated graph or either file's layout changes, so an old cache is rebuilt.
CACHE_FORMAT = 2
SYLLABLES = ("ka", "ri", "to", "va", "mo", "lun", "sa", "ne", "dor", "fi", "gal", "hu", "ja", "ke", "lo", "mi",
             "ny", "pe", "qua", "ros", "te", "ul", "vi", "wen", "xa", "yo", "zu", "bel")
CITIES = 50
SUBSTRINGS = ("dor", "lunsa", "tova", "quaqua", "zzz")


class AnswersDiffer(Exception):
    """The engine and SQL answered one query differently."""


@dataclass(frozen=True)
class Sizes:
    """How many queries each workload sends per repetition."""

    lookups: int  # point lookup and one hop
    hops: int  # two hops
    reach: int  # reach in 1..3 and shortest path
    merge_rows: int


FULL = Sizes(lookups=1000, hops=100, reach=20, merge_rows=10_000)
QUICK = Sizes(lookups=20, hops=10, reach=5, merge_rows=200)


# ---- the graph and its two files ----


def make_persons(persons: int, rng: random.Random) -> list[dict[str, Any]]:
    return [
        {
            "id": FIRST_ID + number,
            "name": "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))),
            "age": rng.randint(18, 80),
            "city": f"City{rng.randrange(CITIES)}",
        }
        for number in range(persons)
    ]


def make_follows(persons: int, rng: random.Random) -> list[tuple[int, int]]:
    """(source, destination) person numbers."""
    pairs: list[tuple[int, int]] = []
    for source in range(persons):
        degree = min(rng.randint(15, 46), persons - 1)
        # One draw more than needed: without the source, if drawn, `degree` others remain.
        others = [destination for destination in rng.sample(range(persons), degree + 1) if destination != source]
        pairs.extend((source, destination) for destination in others[:degree])
    return pairs


def make_knows(persons: int, relationships: int, rng: random.Random) -> list[tuple[int, int]]:
    """(source, destination) person numbers: relationships // persons from each person to others at random, with
    no loop and no pair twice."""
    degree = min(max(1, relationships // persons), persons - 1)
    pairs: list[tuple[int, int]] = []
    for source in range(persons):
        others = [destination for destination in rng.sample(range(persons), degree + 1) if destination != source]
        pairs.extend((source, destination) for destination in others[:degree])
    return pairs


def fresh(path: Path) -> None:
    for suffix in ("", "-wal", "-shm"):
        Path(str(path) + suffix).unlink(missing_ok=True)


def build_engine(path: Path, persons: list[dict[str, Any]], follows: list[tuple[int, int]]) -> None:
    fresh(path)
    database = quillmere.Database(str(path))
    tx = database.begin_write()
    ids = tx.batch_create_nodes("Person", persons)
    tx.create_index("Person", "id")
    tx.create_fulltext_index("Person", "name")
    for at in range(0, len(follows), EDGE_CHUNK):
        tx.batch_create_edges("FOLLOWS", [(ids[source], ids[destination])
                                          for source, destination in follows[at:at + EDGE_CHUNK]])
    tx.commit()
    database.close()


def connect_sqlite(path: Path) -> sqlite3.Connection:
    connection = sqlite3.connect(str(path), isolation_level=None)
    for pragma in SETTINGS:
        connection.execute(pragma)
    return connection


def build_sqlite(path: Path, persons: list[dict[str, Any]], follows: list[tuple[int, int]]) -> None:
    fresh(path)
    connection = connect_sqlite(path)
    connection.executescript("""
        CREATE TABLE persons(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, city TEXT);
        CREATE TABLE follows(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) WITHOUT ROWID;
        CREATE VIRTUAL TABLE person_name USING fts5(name, content='persons', content_rowid='id',
                                                    tokenize='trigram case_sensitive 1');
        CREATE TRIGGER persons_insert AFTER INSERT ON persons BEGIN
            INSERT INTO person_name(rowid, name) VALUES (new.id, new.name);
        END;
        CREATE TRIGGER persons_name AFTER UPDATE OF name ON persons BEGIN
            INSERT INTO person_name(person_name, rowid, name) VALUES ('delete', old.id, old.name);
            INSERT INTO person_name(rowid, name) VALUES (new.id, new.name);
        END;
        CREATE TRIGGER persons_delete AFTER DELETE ON persons BEGIN
            INSERT INTO person_name(person_name, rowid, name) VALUES ('delete', old.id, old.name);
        END;
    """)
    connection.execute("BEGIN")
    connection.executemany("INSERT INTO persons VALUES (:id, :name, :age, :city)", persons)
    connection.executemany("INSERT INTO follows VALUES (?, ?)",
                           ((FIRST_ID + source, FIRST_ID + destination) for source, destination in follows))
    connection.execute("CREATE INDEX follows_by_dst ON follows(dst, src)")
    connection.execute("COMMIT")
    connection.execute("ANALYZE")
    connection.close()


def city_number(person: dict[str, Any]) -> int:
    return int(person["city"].removeprefix("City"))


def build_engine_knows(path: Path, persons: list[dict[str, Any]], knows: list[tuple[int, int]]) -> None:
    fresh(path)
    database = quillmere.Database(str(path))
    tx = database.begin_write()
    ids = tx.batch_create_nodes("Person", persons)
    cities = tx.batch_create_nodes("City", [{"name": f"City{number}"} for number in range(CITIES)])
    for at in range(0, len(knows), EDGE_CHUNK):
        tx.batch_create_edges("KNOWS", [(ids[source], ids[destination])
                                        for source, destination in knows[at:at + EDGE_CHUNK]])
    tx.batch_create_edges("LIVES_IN", [(ids[number], cities[city_number(person)])
                                       for number, person in enumerate(persons)])
    tx.commit()
    database.close()


def build_sqlite_knows(path: Path, persons: list[dict[str, Any]], knows: list[tuple[int, int]]) -> None:
    fresh(path)
    connection = connect_sqlite(path)
    connection.executescript("""
        CREATE TABLE persons(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, city TEXT);
        CREATE TABLE knows(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) WITHOUT ROWID;
        CREATE TABLE cities(id INTEGER PRIMARY KEY, name TEXT);
        CREATE TABLE lives_in(person INTEGER PRIMARY KEY, city INTEGER NOT NULL);
    """)
    connection.execute("BEGIN")
    connection.executemany("INSERT INTO persons VALUES (:id, :name, :age, :city)", persons)
    connection.executemany("INSERT INTO knows VALUES (?, ?)",
                           ((FIRST_ID + source, FIRST_ID + destination) for source, destination in knows))
    connection.executemany("INSERT INTO cities VALUES (?, ?)", ((number, f"City{number}") for number in range(CITIES)))
    connection.executemany("INSERT INTO lives_in VALUES (?, ?)",
                           ((person["id"], city_number(person)) for person in persons))
    connection.execute("CREATE INDEX knows_by_dst ON knows(dst, src)")
    connection.execute("COMMIT")
    connection.execute("ANALYZE")
    connection.close()


@dataclass(frozen=True)
class Files:
    engine: Path
    sqlite: Path
    knows_engine: Path
    knows_sqlite: Path


def prepare_files(directory: Path, persons: int, knows_persons: int, knows: int) -> Files:
    """The engine's file and the SQLite file of the graph of `persons`, and those of the KNOWS graph, built in
    `directory` unless meta.json there says they already hold them."""
    files = Files(directory / "engine.qm", directory / "plain.sqlite", directory / "knows.qm",
                  directory / "knows.sqlite")
    meta_path = directory / "meta.json"
    meta = {"format": CACHE_FORMAT, "persons": persons, "knows_persons": knows_persons, "knows": knows, "seed": SEED}
    if meta_path.exists() and json.loads(meta_path.read_text()) == meta:
        print(f"reusing the files in {directory}", flush=True)
        return files
    meta_path.unlink(missing_ok=True)
    start = time.perf_counter()
    rng = random.Random(SEED)
    person_rows = make_persons(persons, rng)
    follows = make_follows(persons, rng)
    print(f"graph of {persons} persons, {len(follows)} FOLLOWS made in {time.perf_counter() - start:.1f} s",
          flush=True)
    step = time.perf_counter()
    build_engine(files.engine, person_rows, follows)
    print(f"engine file built in {time.perf_counter() - step:.1f} s", flush=True)
    step = time.perf_counter()
    build_sqlite(files.sqlite, person_rows, follows)
    print(f"SQLite file built in {time.perf_counter() - step:.1f} s", flush=True)
    step = time.perf_counter()
    knows_persons_rows = make_persons(knows_persons, rng)
    knows_pairs = make_knows(knows_persons, knows, rng)
    build_engine_knows(files.knows_engine, knows_persons_rows, knows_pairs)
    build_sqlite_knows(files.knows_sqlite, knows_persons_rows, knows_pairs)
    print(f"graph of {knows_persons} persons and {len(knows_pairs)} KNOWS, both files built in "
          f"{time.perf_counter() - step:.1f} s", flush=True)
    meta_path.write_text(json.dumps(meta))
    return files


# ---- the workloads ----


@dataclass(frozen=True)
class Query:
    cypher: str
    sql: str


# The queries by workload; the shortest path's SQL is the search in sql_shortest_path.
QUERIES = {
    "point lookup": Query(
        "MATCH (p:Person {id: $id}) RETURN p.name, p.age",
        "SELECT name, age FROM persons WHERE id = :id"),
    "1 hop": Query(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
        "SELECT dst FROM follows WHERE src = :id"),
    "2 hops distinct": Query(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "SELECT count(DISTINCT f2.dst) FROM follows f1 JOIN follows f2 ON f2.src = f1.dst WHERE f1.src = :id"),
    "top-3 in-degree": Query(
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
        "SELECT dst, count(*) AS n FROM follows GROUP BY dst ORDER BY n DESC LIMIT 3"),
    "filtered 2-hop count": Query(
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*)",
        "SELECT count(*) FROM follows f1 JOIN persons b ON b.id = f1.dst JOIN follows f2 ON f2.src = f1.dst "
        "JOIN persons c ON c.id = f2.dst WHERE b.age < 50 AND c.age > 25"),
    "reach 1..3": Query(
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
        "WITH RECURSIVE reach(node, depth) AS (SELECT dst, 1 FROM follows WHERE src = :id "
        "UNION SELECT f.dst, reach.depth + 1 FROM reach JOIN follows f ON f.src = reach.node WHERE reach.depth < 3) "
        "SELECT count(DISTINCT node) FROM reach"),
    "shortest path": Query(
        "MATCH p = shortestPath((a:Person {id: $a})-[:FOLLOWS*]->(b:Person {id: $b})) RETURN length(p)",
        ""),
    "MERGE": Query(
        "UNWIND $rows AS r MERGE (p:Person {id: r.id}) "
        "ON CREATE SET p.name = r.name, p.age = r.age, p.city = r.city ON MATCH SET p.age = r.age",
        "INSERT INTO persons(id, name, age, city) VALUES (:id, :name, :age, :city) "
        "ON CONFLICT (id) DO UPDATE SET age = excluded.age"),
    "substring count": Query(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "SELECT count(*) FROM person_name WHERE person_name MATCH :phrase"),
    # On the KNOWS graph.
    "count KNOWS": Query(
        "MATCH ()-[r:KNOWS]->() RETURN count(r)",
        "SELECT count(*) FROM knows"),
    "persons per city": Query(
        "MATCH (p:Person) RETURN p.city, count(*)",
        "SELECT city, count(*) FROM persons GROUP BY city"),
    "per city, LIVES_IN": Query(
        "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(p)",
        "SELECT c.name, count(*) FROM lives_in l JOIN cities c ON c.id = l.city GROUP BY c.name"),
}

# What MERGE leaves, read before the rollback: the persons, their ages and cities, and a name in the text index.
MERGE_CHECKS = (
    Query("MATCH (p:Person) RETURN count(*), sum(p.age), count(p.city)",
          "SELECT count(*), sum(age), count(city) FROM persons"),
    Query("MATCH (p:Person) WHERE p.name CONTAINS 'quaqua' RETURN count(*)",
          "SELECT count(*) FROM person_name WHERE person_name MATCH '\"quaqua\"'"),
)

Rows = list[tuple[Any, ...]]
# One side's run of a workload: its seconds (the statements alone) and each query's rows.
Run = Callable[[], tuple[float, list[Rows]]]


@dataclass
class Workload:
    name: str
    queries: int
    engine: Run
    sql: Run
    ordered: bool = True  # whether the rows come in an order both sides must keep
    # A check in place of equal rows, for answers both sides may give differently and still be right.
    difference: Callable[[Rows, Rows], str | None] | None = None
    # The fewest reads the engine's file allows for the same answers, through the same sqlite3 module: timed in
    # the same repetitions, its rows counted against SQL's (they are the stored records, not the values).
    layout_floor: Run | None = None


def engine_rows(rows: list[dict[str, Any]]) -> Rows:
    return [tuple(row.values()) for row in rows]


def engine_run(database: quillmere.Database, cypher: str, params: list[dict[str, Any]]) -> Run:
    def run() -> tuple[float, list[Rows]]:
        answers = []
        start = time.perf_counter()
        for param in params:
            answers.append(database.query(cypher, param))
        elapsed = time.perf_counter() - start
        return elapsed, [engine_rows(rows) for rows in answers]
    return run


def sql_run(connection: sqlite3.Connection, sql: str, params: list[dict[str, Any]]) -> Run:
    def run() -> tuple[float, list[Rows]]:
        answers = []
        start = time.perf_counter()
        for param in params:
            answers.append(connection.execute(sql, param).fetchall())
        return time.perf_counter() - start, answers
    return run


def point_lookup_floor(path: Path, database: quillmere.Database, params: list[dict[str, Any]]) -> Run:
    """The point lookup's floor on the engine's own file: one statement per id that searches the property index
    for the id's entries and the node table for each entry's node (two B-tree searches, the fewest the layout
    allows), through a read-only connection with the engine's settings. The entries' key prefixes are taken
    from the index itself (its keys end in the node id) before the run."""
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True, isolation_level=None)
    for pragma in SETTINGS:
        if not pragma.startswith("PRAGMA journal_mode"):
            connection.execute(pragma)
    table = '"node_idx$Person$id"'
    ids = {row["node"]: row["id"] for row in database.query("MATCH (p:Person) RETURN id(p) AS node, p.id AS id")}
    prefixes: dict[int, bytes] = {}
    for (key,) in connection.execute(f"SELECT key FROM {table}"):
        node = int.from_bytes(key[-8:], "big")
        if node in ids:
            prefixes[ids[node]] = key[:-8]

    def bounds(prefix: bytes) -> tuple[bytes, bytes]:
        end = bytearray(prefix)
        while end and end[-1] == 0xFF:
            end.pop()
        end[-1] += 1
        return prefix, bytes(end)

    ranges = [bounds(prefixes[param["id"]]) for param in params]
    sql = (f"SELECT n.value FROM {table} AS i JOIN nodes AS n ON n.key = substr(i.key, -8) "
           "WHERE i.key >= ? AND i.key < ?")

    def run() -> tuple[float, list[Rows]]:
        answers = []
        start = time.perf_counter()
        for low, high in ranges:
            answers.append(connection.execute(sql, (low, high)).fetchall())
        return time.perf_counter() - start, answers
    return run


def sql_shortest_path(connection: sqlite3.Connection, source: int, target: int) -> Rows:
    """The length of a shortest FOLLOWS path from source to target, as the engine's one row, or no row: a
    breadth-first search from both ends, each step adding the next level of the smaller side to its table. The
    first level that meets the other side holds the shortest path (every pair of found persons is checked as the
    later of the two is found), and its length is the least sum of the two depths at a meeting person."""
    if source == target:
        return [(0,)]
    connection.execute("DELETE FROM temp.ahead")
    connection.execute("DELETE FROM temp.behind")
    connection.execute("INSERT INTO temp.ahead VALUES (?, 0)", (source,))
    connection.execute("INSERT INTO temp.behind VALUES (?, 0)", (target,))
    depth = {"ahead": 0, "behind": 0}
    size = {"ahead": 1, "behind": 1}
    step = {
        "ahead": "INSERT OR IGNORE INTO temp.ahead SELECT f.dst, :depth + 1 FROM temp.ahead AS s "
                 "JOIN follows f ON f.src = s.node WHERE s.depth = :depth",
        "behind": "INSERT OR IGNORE INTO temp.behind SELECT f.src, :depth + 1 FROM temp.behind AS s "
                  "JOIN follows f ON f.dst = s.node WHERE s.depth = :depth",
    }
    while True:
        side, other = ("ahead", "behind") if size["ahead"] <= size["behind"] else ("behind", "ahead")
        size[side] = connection.execute(step[side], {"depth": depth[side]}).rowcount
        depth[side] += 1
        if size[side] == 0:
            return []
        (meeting,) = connection.execute(
            f"SELECT min(s.depth + o.depth) FROM temp.{side} AS s JOIN temp.{other} AS o ON o.node = s.node "
            "WHERE s.depth = :depth", {"depth": depth[side]}).fetchone()
        if meeting is not None:
            return [(meeting,)]


def top_counts_difference(connection: sqlite3.Connection) -> Callable[[Rows, Rows], str | None]:
    """A top-k by count: the counts must be the same list and each person the engine names must have the count
    it gives; which of several persons tied on a count comes first the query leaves open."""
    def difference(engine: Rows, sql: Rows) -> str | None:
        if [row[1] for row in engine] != [row[1] for row in sql]:
            return "the counts differ"
        if len({row[0] for row in engine}) != len(engine):
            return "a person comes twice"
        for person, count in engine:
            (in_degree,) = connection.execute("SELECT count(*) FROM follows WHERE dst = ?", (person,)).fetchone()
            if in_degree != count:
                return f"person {person} has {in_degree} followers, not {count}"
        return None
    return difference


def merge_runs(database: quillmere.Database, connection: sqlite3.Connection,
               rows: list[dict[str, Any]]) -> tuple[Run, Run]:
    query = QUERIES["MERGE"]

    def engine() -> tuple[float, list[Rows]]:
        tx = database.begin_write()
        try:
            start = time.perf_counter()
            tx.execute(query.cypher, {"rows": rows})
            elapsed = time.perf_counter() - start
            return elapsed, [engine_rows(tx.query(check.cypher)) for check in MERGE_CHECKS]
        finally:
            tx.rollback()

    def sql() -> tuple[float, list[Rows]]:
        connection.execute("BEGIN")
        try:
            start = time.perf_counter()
            connection.executemany(query.sql, rows)
            elapsed = time.perf_counter() - start
            return elapsed, [connection.execute(check.sql).fetchall() for check in MERGE_CHECKS]
        finally:
            connection.execute("ROLLBACK")

    return engine, sql


def make_workloads(database: quillmere.Database, connection: sqlite3.Connection, persons: int,
                   sizes: Sizes, knows_database: quillmere.Database,
                   knows_connection: sqlite3.Connection, engine_path: Path) -> list[Workload]:
    rng = random.Random(7)

    def ids(count: int) -> list[dict[str, Any]]:
        return [{"id": FIRST_ID + rng.randrange(persons)} for _ in range(count)]

    def plain(name: str, params: list[dict[str, Any]], ordered: bool = True, on_knows: bool = False) -> Workload:
        query = QUERIES[name]
        engine, sql = (knows_database, knows_connection) if on_knows else (database, connection)
        return Workload(name, len(params), engine_run(engine, query.cypher, params), sql_run(sql, query.sql, params),
                        ordered)

    pairs = []
    while len(pairs) < sizes.reach:
        source, target = rng.sample(range(persons), 2)
        pairs.append({"a": FIRST_ID + source, "b": FIRST_ID + target})
    shortest_cypher = QUERIES["shortest path"].cypher

    def shortest_sql() -> tuple[float, list[Rows]]:
        start = time.perf_counter()
        answers = [sql_shortest_path(connection, pair["a"], pair["b"]) for pair in pairs]
        return time.perf_counter() - start, answers

    matched = rng.sample(range(persons), min(sizes.merge_rows // 2, persons))
    merge_rows = [{"id": FIRST_ID + number, "name": "", "age": rng.randint(18, 80), "city": ""}
                  for number in matched]
    for created in make_persons(sizes.merge_rows - len(merge_rows), rng):
        merge_rows.append({**created, "id": created["id"] + persons})
    rng.shuffle(merge_rows)
    merge_engine, merge_sql = merge_runs(database, connection, merge_rows)

    top = plain("top-3 in-degree", [{}])
    top.difference = top_counts_difference(connection)
    lookup_params = ids(sizes.lookups)
    lookup = plain("point lookup", lookup_params)
    lookup.layout_floor = point_lookup_floor(engine_path, database, lookup_params)
    return [
        lookup,
        plain("1 hop", ids(sizes.lookups), ordered=False),
        plain("2 hops distinct", ids(sizes.hops)),
        top,
        plain("filtered 2-hop count", [{}]),
        plain("reach 1..3", ids(sizes.reach)),
        Workload("shortest path", len(pairs), engine_run(database, shortest_cypher, pairs), shortest_sql),
        Workload("MERGE", 1, merge_engine, merge_sql),
        plain("substring count", [{"s": text, "phrase": f'"{text}"'} for text in SUBSTRINGS]),
        plain("count KNOWS", [{}], on_knows=True),
        plain("persons per city", [{}], ordered=False, on_knows=True),
        plain("per city, LIVES_IN", [{}], ordered=False, on_knows=True),
    ]


def check_answers(workload: Workload, engine: list[Rows], sql: list[Rows]) -> None:
    for at, (mine, floor) in enumerate(zip(engine, sql, strict=True)):
        if workload.difference is not None:
            why = workload.difference(mine, floor)
        else:
            same = mine == floor if workload.ordered else sorted(mine) == sorted(floor)
            why = None if same else "the rows differ"
        if why is not None:
            raise AnswersDiffer(f"{workload.name}, query {at + 1} of {len(engine)}: {why}; "
                                f"engine {mine[:8]}, SQL {floor[:8]}")


def check_floor(workload: Workload, floor: list[Rows], sql: list[Rows]) -> None:
    for at, (read, rows) in enumerate(zip(floor, sql, strict=True)):
        if len(read) != len(rows):
            raise AnswersDiffer(f"{workload.name}, query {at + 1} of {len(sql)}: the layout's floor read "
                                f"{len(read)} records, SQL gave {len(rows)} rows")


# ---- the run ----


@dataclass
class Figure:
    name: str
    queries: int
    engine_ms: float  # medians per query
    sql_ms: float
    floor_ms: float | None = None  # the layout's floor through sqlite3, where the workload has one


def load() -> str:
    return " ".join(f"{figure:.2f}" for figure in os.getloadavg())


def measure(files: Files, persons: int, sizes: Sizes, reps: int, only: Sequence[str] | None = None) -> list[Figure]:
    database = quillmere.Database(str(files.engine))
    connection = connect_sqlite(files.sqlite)
    knows_database = quillmere.Database(str(files.knows_engine))
    knows_connection = connect_sqlite(files.knows_sqlite)
    connection.execute("PRAGMA temp_store=MEMORY")
    connection.execute("CREATE TEMP TABLE ahead(node INTEGER PRIMARY KEY, depth INTEGER NOT NULL)")
    connection.execute("CREATE TEMP TABLE behind(node INTEGER PRIMARY KEY, depth INTEGER NOT NULL)")
    connection.execute("CREATE INDEX temp.ahead_depth ON ahead(depth)")
    connection.execute("CREATE INDEX temp.behind_depth ON behind(depth)")
    try:
        workloads = make_workloads(database, connection, persons, sizes, knows_database, knows_connection,
                                   files.engine)
        if only:
            workloads = [w for w in workloads if w.name in only]
        # The fixtures (parameter lists, id maps, rows to merge) live for the whole run. Frozen, they are left out
        # of the collector's passes, which otherwise walk all of them whenever a pass over the oldest objects falls
        # in a timed run, on whichever side it happens to fall.
        gc.collect()
        gc.freeze()
        times: dict[str, dict[str, list[float]]] = {w.name: {"engine": [], "sql": [], "floor": []}
                                                    for w in workloads}
        for rep in range(reps):
            for index, workload in enumerate(workloads):
                sides = {"engine": workload.engine, "sql": workload.sql}
                order = ["engine", "sql"] if (rep + index) % 2 == 0 else ["sql", "engine"]
                if workload.layout_floor is not None:
                    # Three sides take turns at going first.
                    sides["floor"] = workload.layout_floor
                    turn = (rep + index) % 3
                    order = (["engine", "sql", "floor"] * 2)[turn:turn + 3]
                answers = {}
                for side in order:
                    seconds, answers[side] = sides[side]()
                    times[workload.name][side].append(seconds)
                check_answers(workload, answers["engine"], answers["sql"])
                if "floor" in answers:
                    check_floor(workload, answers["floor"], answers["sql"])
            print(f"rep {rep + 1} of {reps} done", flush=True)
    finally:
        gc.unfreeze()
        database.close()
        connection.close()
        knows_database.close()
        knows_connection.close()
    def per_query(workload: Workload, side: str) -> float | None:
        taken = times[workload.name][side]
        return statistics.median(taken) * 1e3 / workload.queries if taken else None

    return [Figure(w.name, w.queries, per_query(w, "engine") or 0.0, per_query(w, "sql") or 0.0,
                   per_query(w, "floor")) for w in workloads]


def main(argv: Sequence[str] | None = None) -> list[Figure]:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--persons", type=int, default=None, help="default 100,000 (2,000 with --quick)")
    parser.add_argument("--knows-persons", type=int, default=None,
                        help="persons of the KNOWS graph, default 50,000 (1,000 with --quick)")
    parser.add_argument("--knows", type=int, default=None,
                        help="KNOWS relationships, default 500,000 (10,000 with --quick)")
    parser.add_argument("--reps", type=int, default=None, help="default 5 (1 with --quick)")
    parser.add_argument("--cache", default=None, help="a directory that keeps the two files for the next run")
    parser.add_argument("--quick", action="store_true", help="a small graph and few queries: a smoke run")
    parser.add_argument("--only", action="append", default=None, metavar="WORKLOAD",
                        help="run only this workload (by its name, as printed); may be given more than once")
    args = parser.parse_args(argv)
    persons = args.persons or (2_000 if args.quick else 100_000)
    knows_persons = args.knows_persons or (1_000 if args.quick else 50_000)
    knows = args.knows or (10_000 if args.quick else 500_000)
    reps = args.reps or (1 if args.quick else 5)
    sizes = QUICK if args.quick else FULL
    if persons < 2 or knows_persons < 2:
        parser.error("--persons and --knows-persons must be at least 2")
    if knows < 1:
        parser.error("--knows must be at least 1")
    if reps < 1:
        parser.error("--reps must be at least 1")
    for name in args.only or []:
        if name not in QUERIES:
            parser.error(f"--only: no workload named {name!r} (one of: {', '.join(QUERIES)})")
    load_before = load()
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(args.cache) if args.cache else Path(scratch)
        directory.mkdir(parents=True, exist_ok=True)
        files = prepare_files(directory, persons, knows_persons, knows)
        figures = measure(files, persons, sizes, reps, args.only)
    print(f"\n{persons} persons (KNOWS graph: {knows_persons} persons, {knows} KNOWS), medians per query of {reps} "
          f"interleaved repetitions; load average before {load_before}, after {load()}")
    print(f"{'workload':22} {'queries':>7} {'engine us':>11} {'SQL us':>11} {'ratio':>7} {'floor us':>11} "
          f"{'floor ratio':>11}")
    for figure in figures:
        floor_us, floor_ratio = "-", "-"
        if figure.floor_ms is not None:
            floor_us, floor_ratio = f"{figure.floor_ms * 1e3:.1f}", f"{figure.floor_ms / figure.sql_ms:.2f}"
        print(f"{figure.name:22} {figure.queries:7} {figure.engine_ms * 1e3:11.1f} {figure.sql_ms * 1e3:11.1f} "
              f"{figure.engine_ms / figure.sql_ms:7.2f} {floor_us:>11} {floor_ratio:>11}")
    return figures


if __name__ == "__main__":
    main()
