"""The same questions written the ways users write them, each timed against its usual form in one run, from
Python, on the social graph of bench/read_python.py (--persons :Person nodes with about 30.5 FOLLOWS out of each,
an index on :Person(id) and a trigram full-text index on :Person(name)).

For each question (point lookup, one hop, two hops distinct, top-3 in-degree, the filtered two-hop count, reach
1..3, shortest path, substring count) every spelling below runs beside the question's usual form: in each
repetition both run the same parameters, the order alternating, and their answers must agree (as multisets where
the statement has no ORDER BY; for the top 3, the counts in order and each person's in-degree), or the run stops
with AnswersDiffer. The medians per query and their ratio (spelling over usual form) are printed with the machine's
load before and after. The usual form runs uncapped; a spelling whose run takes longer than --cap seconds and
longer than ten times its usual form's slowest run so far is stopped through a signal (a statement stops when a
signal handler raises) and printed as slower than the cap; it runs no further repetitions, nor does a spelling the
engine refuses (its error is printed).

Usage: python3 bench/spellings_python.py [--persons N] [--reps N] [--cap SECONDS] [--cache DIR] [--quick]
[--only QUESTION ...]
(PYTHONPATH must reach the quillmere package; --cache is the same directory read_python.py keeps its files in.)
--quick: a graph of 2,000 persons, one repetition and a few parameters per question, as a smoke run."""

import argparse
import gc
import importlib.util
import random
import signal
import statistics
import sys
import tempfile
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from types import FrameType, ModuleType
from typing import Any

import quillmere


def _read_python() -> ModuleType:
    """bench/read_python.py, which builds (and caches) the graph's files."""
    name = "read_python"
    if name in sys.modules:
        return sys.modules[name]
    spec = importlib.util.spec_from_file_location(name, Path(__file__).resolve().parent / "read_python.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module  # its dataclasses find their module here
    spec.loader.exec_module(module)
    return module


read_python = _read_python()
Rows = list[tuple[Any, ...]]


class AnswersDiffer(Exception):
    """A spelling answered differently from its question's usual form."""


class OverCap(Exception):
    """A spelling's run took longer than the cap."""


@dataclass
class Question:
    usual: str
    spellings: list[str]
    params: str  # "id", "ids", "pair", "none" or "substring"
    ordered: bool = True
    top_counts: bool = False


QUESTIONS: dict[str, Question] = {
    "point lookup": Question(
        "MATCH (p:Person {id: $id}) RETURN p.name, p.age",
        [
            "MATCH (p:Person) WHERE p.id = $id RETURN p.name, p.age",
            "MATCH (p:Person) WHERE $id = p.id RETURN p.name, p.age",
            "MATCH (p:Person) WITH p WHERE p.id = $id RETURN p.name, p.age",
            "MATCH (p) WHERE p:Person AND p.id = $id RETURN p.name, p.age",
            "MATCH (p {id: $id}) WHERE p:Person RETURN p.name, p.age",
            "MATCH (p:Person) WHERE p.id IN [$id] RETURN p.name, p.age",
            "MATCH (p:Person) WITH p AS q WHERE q.id = $id RETURN q.name, q.age",
            "WITH $id AS i MATCH (p:Person {id: i}) RETURN p.name, p.age",
        ],
        "ids"),
    "1 hop": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
        [
            "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id",
            "MATCH (p:Person)-[:FOLLOWS]->(f) WHERE p.id = $id RETURN f.id",
            "MATCH (f)<-[:FOLLOWS]-(p:Person) WHERE p.id = $id RETURN f.id",
            "MATCH (p:Person {id: $id}) MATCH (p)-[:FOLLOWS]->(f) RETURN f.id",
            "MATCH (p:Person) WITH p WHERE p.id = $id MATCH (p)-[:FOLLOWS]->(f) RETURN f.id",
            "MATCH (p:Person)-[:FOLLOWS]->(f:Person) WHERE p.id = $id RETURN f.id",
            "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) RETURN f.id",
        ],
        "ids", ordered=False),
    "2 hops distinct": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        [
            "MATCH (x)<-[:FOLLOWS]-()<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m:Person)-[:FOLLOWS]->(x:Person) RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
            "MATCH (p:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE p.id = $id RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WITH DISTINCT x RETURN count(*)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS*2]->(x) RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) WITH m MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        ],
        "id"),
    "top-3 in-degree": Question(
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
        [
            "MATCH (p:Person)<-[:FOLLOWS]-(f:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
            "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p, count(f) AS n RETURN p.id AS id, n "
            "ORDER BY n DESC LIMIT 3",
            "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p, count(f) AS n ORDER BY n DESC LIMIT 3 RETURN p.id, n",
            "MATCH (f)-[:FOLLOWS]->(p:Person) RETURN p.id, count(*) AS n ORDER BY n DESC LIMIT 3",
            "MATCH (f:Person)-[r:FOLLOWS]->(p:Person) RETURN p.id, count(r) AS n ORDER BY n DESC LIMIT 3",
            "MATCH (p:Person) MATCH (f:Person)-[:FOLLOWS]->(p) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
        ],
        "none", top_counts=True),
    "filtered 2-hop count": Question(
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*)",
        [
            "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WITH a, b, c "
            "WHERE b.age < 50 AND c.age > 25 RETURN count(*)",
            "MATCH (a:Person)-[:FOLLOWS]->(b:Person) WHERE b.age < 50 "
            "MATCH (b)-[:FOLLOWS]->(c:Person) WHERE c.age > 25 RETURN count(*)",
            "MATCH (c:Person)<-[:FOLLOWS]-(b:Person)<-[:FOLLOWS]-(a:Person) WHERE b.age < 50 AND c.age > 25 "
            "RETURN count(*)",
            "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE 25 < c.age AND 50 > b.age "
            "RETURN count(*)",
            "MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) WHERE a:Person AND b:Person AND c:Person "
            "AND b.age < 50 AND c.age > 25 RETURN count(*)",
            "MATCH (b:Person)-[:FOLLOWS]->(c:Person), (a:Person)-[:FOLLOWS]->(b) WHERE b.age < 50 AND c.age > 25 "
            "RETURN count(*)",
            "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
            "RETURN count(c)",
        ],
        "none"),
    "reach 1..3": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
        [
            "MATCH (x)<-[:FOLLOWS*1..3]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x:Person) RETURN count(DISTINCT x)",
            "MATCH (p:Person)-[:FOLLOWS*1..3]->(x) WHERE p.id = $id RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) WITH DISTINCT x RETURN count(*)",
            "MATCH (p:Person {id: $id}) MATCH (p)-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
            "MATCH (p:Person) WITH p WHERE p.id = $id MATCH (p)-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
        ],
        "id"),
    "shortest path": Question(
        "MATCH p = shortestPath((a:Person {id: $a})-[:FOLLOWS*]->(b:Person {id: $b})) RETURN length(p)",
        [
            "MATCH (a:Person {id: $a}), (b:Person {id: $b}) MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) "
            "RETURN length(p)",
            "MATCH p = shortestPath((b:Person {id: $b})<-[:FOLLOWS*]-(a:Person {id: $a})) RETURN length(p)",
            "MATCH (a:Person), (b:Person) WHERE a.id = $a AND b.id = $b MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) "
            "RETURN length(p)",
            "MATCH (a:Person {id: $a}) MATCH (b:Person {id: $b}) MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) "
            "RETURN length(p)",
            "MATCH (a:Person {id: $a}) WITH a MATCH (b:Person {id: $b}) WITH a, b "
            "MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) RETURN length(p)",
            "MATCH p = shortestPath((a:Person)-[:FOLLOWS*]->(b:Person)) WHERE a.id = $a AND b.id = $b "
            "RETURN length(p)",
        ],
        "pair"),
    "substring count": Question(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        [
            "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(p)",
            "MATCH (p:Person) WITH p WHERE p.name CONTAINS $s RETURN count(*)",
            "MATCH (p) WHERE p:Person AND p.name CONTAINS $s RETURN count(*)",
            "MATCH (p:Person) WHERE p.name CONTAINS $s WITH p RETURN count(*)",
            "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(DISTINCT p)",
            "MATCH (p:Person) WITH p AS q WHERE q.name CONTAINS $s RETURN count(*)",
        ],
        "substring"),
}


@dataclass(frozen=True)
class Counts:
    ids: int  # point lookup and one hop
    hops: int  # two hops
    reach: int  # reach and shortest path


FULL = Counts(ids=1000, hops=100, reach=20)
QUICK = Counts(ids=10, hops=5, reach=5)


def make_params(kind: str, persons: int, counts: Counts, rng: random.Random) -> list[dict[str, Any]]:
    first = read_python.FIRST_ID
    if kind == "ids":
        return [{"id": first + rng.randrange(persons)} for _ in range(counts.ids)]
    if kind == "id":
        return [{"id": first + rng.randrange(persons)} for _ in range(counts.hops)]
    if kind == "pair":
        return [{"a": first + a, "b": first + b} for a, b in (rng.sample(range(persons), 2)
                                                                for _ in range(counts.reach))]
    if kind == "substring":
        return [{"s": text} for text in read_python.SUBSTRINGS]
    return [{}]


def same_top_counts(database: quillmere.Database) -> Callable[[Rows, Rows], bool]:
    """The counts in the same order, no person twice, and each person named with its own in-degree: which of
    several persons tied on a count comes first the question leaves open."""
    def same(spelled: Rows, usual: Rows) -> bool:
        if [row[1] for row in spelled] != [row[1] for row in usual]:
            return False
        if len({row[0] for row in spelled}) != len(spelled):
            return False
        for person, count in spelled:
            (row,) = database.query("MATCH (:Person)-[r:FOLLOWS]->(p:Person {id: $id}) RETURN count(r) AS n",
                                    {"id": person})
            if row["n"] != count:
                return False
        return True
    return same


@dataclass
class Figure:
    question: str
    spelling: str
    queries: int
    usual_ms: float  # medians per query
    spelled_ms: float | None  # None: over the cap or failed
    failure: str | None = None  # the engine's error, when the spelling failed


def _over_cap(signum: int, frame: FrameType | None) -> None:
    raise OverCap()


def timed(database: quillmere.Database, cypher: str, params: list[dict[str, Any]],
          cap: float | None) -> tuple[float, list[Rows]]:
    answers = []
    if cap is not None:
        signal.setitimer(signal.ITIMER_REAL, cap)
    try:
        start = time.perf_counter()
        for param in params:
            answers.append(database.query(cypher, param))
        elapsed = time.perf_counter() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return elapsed, [[tuple(row.values()) for row in rows] for rows in answers]


def measure_question(database: quillmere.Database, name: str, question: Question, params: list[dict[str, Any]],
                     reps: int, cap: float) -> list[Figure]:
    same: Callable[[Rows, Rows], bool]
    if question.top_counts:
        same = same_top_counts(database)
    elif question.ordered:
        same = lambda spelled, usual: spelled == usual  # noqa: E731
    else:
        same = lambda spelled, usual: sorted(spelled) == sorted(usual)  # noqa: E731
    figures = []
    for spelling in question.spellings:
        usual_times: list[float] = []
        spelled_times: list[float] = []
        over = False
        failure = None
        for rep in range(reps):
            order = ["usual", "spelled"] if rep % 2 == 0 else ["spelled", "usual"]
            answers: dict[str, list[Rows]] = {}
            for side in order:
                cypher = question.usual if side == "usual" else spelling
                # The usual form runs uncapped; a spelling is stopped past the cap or ten times the usual form's
                # slowest run so far, whichever is longer, so that a loaded machine does not stop it early.
                limit = None if side == "usual" else max([cap] + [10 * each for each in usual_times])
                try:
                    seconds, answers[side] = timed(database, cypher, params, limit)
                except OverCap:
                    over = True
                    continue
                except quillmere.QuillbaseError as error:
                    if side == "usual":
                        raise
                    failure = str(error).splitlines()[0]
                    continue
                (usual_times if side == "usual" else spelled_times).append(seconds)
            if over or failure:
                break
            for at, (spelled, usual) in enumerate(zip(answers["spelled"], answers["usual"], strict=True)):
                if not same(spelled, usual):
                    raise AnswersDiffer(f"{name}: {spelling!r}, parameters {params[at]}: {spelled[:8]} where the "
                                        f"usual form gives {usual[:8]}")
        queries = len(params)
        spelled_ms = statistics.median(spelled_times) * 1e3 / queries if spelled_times and not over else None
        figures.append(Figure(name, spelling, queries, statistics.median(usual_times) * 1e3 / queries, spelled_ms,
                              failure))
        figure = figures[-1]
        said = (f"fails: {failure}" if failure else "over the cap" if over else
                f"{figure.spelled_ms:.3f} ms, usual {figure.usual_ms:.3f} ms")
        print(f"  {said}: {spelling}", flush=True)
    return figures


def main(argv: Sequence[str] | None = None) -> list[Figure]:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--persons", type=int, default=None, help="default 100,000 (2,000 with --quick)")
    parser.add_argument("--reps", type=int, default=None, help="default 5 (1 with --quick)")
    parser.add_argument("--cap", type=float, default=30.0,
                        help="seconds a spelling's run may take at least (ten times its usual form's where that is "
                        "longer), default 30")
    parser.add_argument("--cache", default=None, help="a directory that keeps the graph's files for the next run")
    parser.add_argument("--quick", action="store_true", help="a small graph and few parameters: a smoke run")
    parser.add_argument("--only", action="append", default=None, metavar="QUESTION",
                        help="run only this question (by its name, as printed); may be given more than once")
    args = parser.parse_args(argv)
    persons = args.persons or (2_000 if args.quick else 100_000)
    reps = args.reps or (1 if args.quick else 5)
    counts = QUICK if args.quick else FULL
    if persons < 2:
        parser.error("--persons must be at least 2")
    if reps < 1:
        parser.error("--reps must be at least 1")
    for name in args.only or []:
        if name not in QUESTIONS:
            parser.error(f"--only: no question named {name!r} (one of: {', '.join(QUESTIONS)})")
    load_before = read_python.load()
    figures: list[Figure] = []
    previous = signal.signal(signal.SIGALRM, _over_cap)
    try:
        with tempfile.TemporaryDirectory() as scratch:
            directory = Path(args.cache) if args.cache else Path(scratch)
            directory.mkdir(parents=True, exist_ok=True)
            # With read_python.py's default sizes for its second graph, so that both keep their files in one cache.
            files = read_python.prepare_files(directory, persons, 1_000 if args.quick else 50_000,
                                              10_000 if args.quick else 500_000)
            database = quillmere.Database(str(files.engine))
            gc.collect()
            gc.freeze()
            try:
                rng = random.Random(11)
                for name, question in QUESTIONS.items():
                    if args.only and name not in args.only:
                        continue
                    print(f"{name}: {question.usual}", flush=True)
                    params = make_params(question.params, persons, counts, rng)
                    figures.extend(measure_question(database, name, question, params, reps, args.cap))
            finally:
                gc.unfreeze()
                database.close()
    finally:
        signal.signal(signal.SIGALRM, previous)
    print(f"\n{persons} persons, medians per query of {reps} interleaved repetitions (a spelling over the cap of "
          f"{args.cap:g} s runs once); load average before {load_before}, after {read_python.load()}")
    print(f"{'question':22} {'usual us':>10} {'spelled us':>11} {'ratio':>8}  spelling")
    for figure in figures:
        if figure.spelled_ms is not None:
            spelled, ratio = f"{figure.spelled_ms * 1e3:11.1f}", f"{figure.spelled_ms / figure.usual_ms:8.2f}"
        else:
            spelled, ratio = f"{'fails' if figure.failure else '> cap':>11}", f"{'-':>8}"
        print(f"{figure.question:22} {figure.usual_ms * 1e3:10.1f} {spelled} {ratio}  {figure.spelling}")
    return figures


if __name__ == "__main__":
    main()
