"""The same questions written the ways users write them, each timed against its usual form in one run, from
Python, on the social graph of bench/read_python.py (--persons :Person nodes with about 30.5 FOLLOWS out of each,
an index on :Person(id) and a trigram full-text index on :Person(name)).

The questions: a point lookup by id, the ids one hop out, the count of distinct persons two hops out, the top 3 by
in-degree, the filtered two-hop count over the whole graph, reach 1..3, a shortest path, the count of names holding
a substring, the names of the persons whose ids are in a list, a person's in-degree and out-degree, the persons
without followers (counted), the persons one follows that nobody of a given age follows (counted), the top 5 by
age, a person's mutual follows (a cycle of two), the friends of friends one does not follow yet (counted), a
person's followers grouped by age, the persons of the same age as a given one (counted), and the persons in a list
that a given one follows. Their spellings: the filtered value reached through an expression or a name, a
subpattern written from its unbound end, an anti-join through OPTIONAL MATCH or a zero count, a degree through a
pattern comprehension, aggregates spelled another way, statements led by UNWIND, joins written as predicates, and
a statement with its parameters written in as literals, a new text for each query (Inlined).

For each question every spelling below runs beside the question's usual form: in each repetition both run the same
parameters, the order alternating, and their answers must agree (as multisets where the statement has no ORDER BY;
for the top 3, the counts in order and each person's in-degree), or the run stops with AnswersDiffer. The medians
per query and their ratio (spelling over usual form) are printed with the machine's load before and after. The
usual form runs uncapped; a spelling whose run takes longer than --cap seconds and longer than ten times its usual
form's slowest run so far is stopped through a signal (a statement stops when a signal handler raises) and printed
with the time it had run for per query as a lower bound (">"); it runs no further repetitions, nor does a
spelling the engine refuses (its error is printed). Parameters that need the graph (persons in a mutual follow,
the persons one follows) are read from read_python.py's SQLite file of the same graph, not through the engine
being measured.

Usage: python3 bench/spellings_python.py [--persons N] [--reps N] [--cap SECONDS] [--cache DIR] [--quick]
[--only QUESTION ...]
(PYTHONPATH must reach the quillmere package; --cache is the same directory read_python.py keeps its files in.)
--quick: a graph of 2,000 persons, one repetition, a few parameters per question and a cap of 2 s, as a smoke run."""

import argparse
import gc
import importlib.util
import math
import random
import re
import signal
import sqlite3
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


class Inlined(str):
    """A spelling sent with its parameters written into the text as literals, as a statement built by formatting
    a string is: each query has a text of its own. Such spellings sit only under questions that send --ids
    queries a repetition (1,000), more texts than the engine's plan cache holds (128), so that no repetition finds
    the plans of the one before it still cached."""


def cypher_literal(value: Any) -> str:
    """The value written as a Cypher literal."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int) or (isinstance(value, float) and math.isfinite(value)):
        return repr(value)
    if isinstance(value, str):
        return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if isinstance(value, list):
        return "[" + ", ".join(cypher_literal(item) for item in value) + "]"
    raise TypeError(f"no Cypher literal for {value!r}")


def inline(cypher: str, params: dict[str, Any]) -> str:
    """The statement with each $name replaced by its value's literal."""
    return re.sub(r"\$(\w+)", lambda name: cypher_literal(params[name.group(1)]), cypher)


@dataclass
class Question:
    usual: str
    spellings: list[str]
    # "id", "ids", "few ids", "id and age", "id list", "id and list", "mutual", "pair", "substring" or "none": see
    # make_params
    params: str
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
            "MATCH (p:Person) WITH p, p.id AS i WHERE i = $id RETURN p.name, p.age",
            "MATCH (p:Person) WHERE any(i IN [$id] WHERE i = p.id) RETURN p.name, p.age",
            "WITH [$id] AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name, p.age",
            "UNWIND [$id] AS x MATCH (p:Person {id: x}) RETURN p.name, p.age",
            Inlined("MATCH (p:Person {id: $id}) RETURN p.name, p.age"),
            Inlined("MATCH (p:Person) WHERE p.id = $id RETURN p.name, p.age"),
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
            "UNWIND [$id] AS x MATCH (f)<-[:FOLLOWS]-(p:Person {id: x}) RETURN f.id",
            "MATCH (p:Person {id: $id}) UNWIND [(p)-[:FOLLOWS]->(f) | f.id] AS i RETURN i",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (g:Person) WHERE g = f RETURN g.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (g:Person) WHERE id(g) = id(f) RETURN g.id",
            Inlined("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id"),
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
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN size(collect(DISTINCT x))",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) WITH DISTINCT m MATCH (m)-[:FOLLOWS]->(x) "
            "RETURN count(DISTINCT x)",
            "UNWIND [$id] AS i MATCH (p:Person {id: i})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id}) UNWIND [(p)-[:FOLLOWS]->()-[:FOLLOWS]->(x) | x] AS x RETURN count(DISTINCT x)",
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
            "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p.id AS id, count(f) AS n WITH id AS person, n AS c "
            "RETURN person, c ORDER BY c DESC LIMIT 3",
            "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p.id AS id, count(f) AS n ORDER BY n DESC "
            "WITH collect([id, n]) AS top UNWIND top[0..3] AS row RETURN row[0], row[1]",
            "MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-(f:Person) | f]) AS n ORDER BY n DESC LIMIT 3",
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
            "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[r2:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
            "RETURN count(r2)",
            "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) "
            "RETURN sum(CASE WHEN b.age < 50 AND c.age > 25 THEN 1 ELSE 0 END)",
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
            "MATCH (p:Person) WITH p.name AS n WHERE n CONTAINS $s RETURN count(*)",
            "MATCH (p:Person) WITH p, p.name AS n WHERE n CONTAINS $s RETURN count(p)",
            "MATCH (p:Person) RETURN sum(CASE WHEN p.name CONTAINS $s THEN 1 ELSE 0 END)",
        ],
        "substring"),

    "ids in a list": Question(
        "MATCH (p:Person) WHERE p.id IN $ids RETURN p.name",
        [
            "WITH $ids AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name",
            "MATCH (p:Person) WHERE any(i IN $ids WHERE i = p.id) RETURN p.name",
            "MATCH (p:Person) WITH p, p.id AS i WHERE i IN $ids RETURN p.name",
            "MATCH (p) WHERE p:Person AND p.id IN $ids RETURN p.name",
            "UNWIND $ids AS i MATCH (p:Person {id: i}) RETURN p.name",
            "UNWIND $ids AS i MATCH (p:Person) WHERE p.id = i RETURN p.name",
            "MATCH (p:Person) WHERE p.id IN $ids WITH DISTINCT p RETURN p.name",
            Inlined("MATCH (p:Person) WHERE p.id IN $ids RETURN p.name"),
        ],
        "id list", ordered=False),
    "in-degree": Question(
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(f)",
        [
            "MATCH (f)-[:FOLLOWS]->(p:Person {id: $id}) RETURN count(*)",
            "MATCH (p:Person {id: $id})<-[r2:FOLLOWS]-() RETURN count(r2)",
            "MATCH (p:Person)<-[:FOLLOWS]-(f) WHERE p.id = $id RETURN count(f)",
            "MATCH (p:Person {id: $id}) RETURN size([(p)<-[:FOLLOWS]-(f) | f])",
            "MATCH (p:Person {id: $id}) RETURN size([(f)-[:FOLLOWS]->(p) | f.id])",
            "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) RETURN count(f)",
            "UNWIND [$id] AS x MATCH (f)-[:FOLLOWS]->(p:Person {id: x}) RETURN count(f)",
            "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) WITH collect(DISTINCT f) AS fs RETURN size(fs)",
            Inlined("MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(f)"),
        ],
        "ids"),
    "out-degree": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f)",
        [
            "MATCH (p:Person {id: $id})-[r2:FOLLOWS]->() RETURN count(r2)",
            "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(*)",
            "MATCH (p:Person {id: $id}) RETURN size([(p)-[:FOLLOWS]->(f) | f])",
            "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN size(collect(f))",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WITH collect(DISTINCT f) AS fs RETURN size(fs)",
            "MATCH (p:Person {id: $id}) WITH p MATCH (p)-[:FOLLOWS]->(f) RETURN count(*)",
            Inlined("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f)"),
        ],
        "ids"),
    # Not the out-degree: a far end without the label is not counted.
    "persons followed": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person) RETURN count(f)",
        [
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f:Person RETURN count(*)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN sum(CASE WHEN f:Person THEN 1 ELSE 0 END)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(CASE WHEN f:Person THEN f END)",
            "MATCH (p:Person {id: $id}) RETURN size([(p)-[:FOLLOWS]->(f:Person) | f])",
            "MATCH (f:Person)<-[:FOLLOWS]-(p:Person) WHERE p.id = $id RETURN count(f)",
            Inlined("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person) RETURN count(f)"),
        ],
        "ids"),
    "persons without followers": Question(
        "MATCH (p:Person) WHERE NOT (p)<-[:FOLLOWS]-() RETURN count(*)",
        [
            "MATCH (p:Person) WHERE NOT ()-[:FOLLOWS]->(p) RETURN count(*)",
            "MATCH (p:Person) WHERE NOT EXISTS { MATCH (f)-[:FOLLOWS]->(p) } RETURN count(p)",
            "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p, count(f) AS n WHERE n = 0 RETURN count(p)",
            "MATCH (p:Person) OPTIONAL MATCH (f)-[:FOLLOWS]->(p) WITH p, f WHERE f IS NULL RETURN count(p)",
            "MATCH (p:Person) WHERE size([(p)<-[:FOLLOWS]-(f) | f]) = 0 RETURN count(p)",
            "MATCH (p:Person) WHERE size([(f)-[:FOLLOWS]->(p) | f]) = 0 RETURN count(p)",
        ],
        "none"),
    "followed, no follower of an age": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT (f)<-[:FOLLOWS]-(:Person {age: $a}) RETURN count(f)",
        [
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT (:Person {age: $a})-[:FOLLOWS]->(f) RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT EXISTS { (:Person {age: $a})-[:FOLLOWS]->(f) } "
            "RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT EXISTS { MATCH (g:Person)-[:FOLLOWS]->(f) "
            "WHERE g.age = $a } RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) OPTIONAL MATCH (f)<-[:FOLLOWS]-(g:Person {age: $a}) "
            "WITH f, count(g) AS n WHERE n = 0 RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) OPTIONAL MATCH (g:Person)-[:FOLLOWS]->(f) WHERE g.age = $a "
            "WITH f, g WHERE g IS NULL RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT $a IN [(g)-[:FOLLOWS]->(f) | g.age] RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE size([(f)<-[:FOLLOWS]-(g:Person) WHERE g.age = $a | g]) "
            "= 0 RETURN count(f)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) "
            "RETURN sum(CASE WHEN $a IN [(f)<-[:FOLLOWS]-(g) | g.age] THEN 0 ELSE 1 END)",
        ],
        "id and age"),
    "top-5 by age": Question(
        "MATCH (p:Person) RETURN p.id ORDER BY p.age DESC, p.id LIMIT 5",
        [
            "MATCH (p:Person) WITH p ORDER BY p.age DESC, p.id LIMIT 5 RETURN p.id",
            "MATCH (p:Person) WITH p.id AS id, p.age AS age RETURN id ORDER BY age DESC, id LIMIT 5",
            "MATCH (p:Person) RETURN p.id AS id ORDER BY -p.age, id LIMIT 5",
            "MATCH (p:Person) WITH p ORDER BY p.age DESC, p.id WITH collect(p.id) AS ids UNWIND ids[0..5] AS id "
            "RETURN id",
            "MATCH (p:Person) WITH p ORDER BY p.age DESC, p.id WITH collect(p.id)[..5] AS ids UNWIND ids AS id "
            "RETURN id",
            "MATCH (p:Person) WITH DISTINCT p RETURN p.id ORDER BY p.age DESC, p.id LIMIT 5",
        ],
        "none"),
    "mutual follows": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(p) RETURN f.id",
        [
            "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f)<-[:FOLLOWS]-(p) RETURN f.id",
            "MATCH (f)-[:FOLLOWS]->(p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE (f)-[:FOLLOWS]->(p) RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE EXISTS { (f)-[:FOLLOWS]->(p) } RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (f)-[:FOLLOWS]->(p) RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) MATCH (f)-[:FOLLOWS]->(p) RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE p IN [(f)-[:FOLLOWS]->(q) | q] RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(g) WHERE g = p RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(g) WHERE id(g) = id(p) RETURN f.id",
            "UNWIND [$id] AS x MATCH (p:Person {id: x})-[:FOLLOWS]->(f)-[:FOLLOWS]->(p) RETURN f.id",
        ],
        "mutual", ordered=False),
    "friends of friends not followed": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE x <> p AND NOT (p)-[:FOLLOWS]->(x) "
        "RETURN count(DISTINCT x)",
        [
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE NOT (p)-[:FOLLOWS]->(x) AND p <> x "
            "RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE x <> p "
            "AND NOT EXISTS { (p)-[:FOLLOWS]->(x) } RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WITH p, collect(f) AS fs "
            "MATCH (p)-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE NOT x IN fs AND x <> p RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE x <> p "
            "OPTIONAL MATCH (p)-[r:FOLLOWS]->(x) WITH x, r WHERE r IS NULL RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WITH DISTINCT p, x "
            "WHERE x <> p AND NOT (p)-[:FOLLOWS]->(x) RETURN count(*)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE id(x) <> id(p) "
            "AND NOT x IN [(p)-[:FOLLOWS]->(f) | f] RETURN count(DISTINCT x)",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) WHERE x <> p "
            "AND NOT (p)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        ],
        "id"),
    "followers by age": Question(
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN f.age, count(*)",
        [
            "MATCH (f)-[:FOLLOWS]->(p:Person {id: $id}) RETURN f.age AS age, count(f)",
            "MATCH (p:Person {id: $id})<-[r2:FOLLOWS]-(f) RETURN f.age, count(r2)",
            "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) WITH f.age AS age RETURN age, count(*)",
            "MATCH (p:Person {id: $id}) MATCH (p)<-[:FOLLOWS]-(f) WITH f.age AS age, count(*) AS n RETURN age, n",
            "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) WITH f.age AS age, collect(DISTINCT f.id) AS fs "
            "RETURN age, size(fs)",
            "MATCH (p:Person {id: $id}) UNWIND [(p)<-[:FOLLOWS]-(f) | f.age] AS age RETURN age, count(*)",
            "UNWIND [$id] AS x MATCH (f)-[:FOLLOWS]->(p:Person {id: x}) RETURN f.age, count(*)",
            "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN f.age, sum(CASE WHEN f.age IS NULL THEN 0 ELSE 1 END)",
        ],
        "id", ordered=False),
    "same age as a person": Question(
        "MATCH (a:Person {id: $id}) MATCH (b:Person {age: a.age}) RETURN count(b)",
        [
            "MATCH (a:Person {id: $id}) WITH a.age AS age MATCH (b:Person {age: age}) RETURN count(b)",
            "MATCH (a:Person {id: $id}) WITH a.age AS age MATCH (b:Person) WHERE b.age = age RETURN count(*)",
            "MATCH (a:Person {id: $id}), (b:Person) WHERE a.age = b.age RETURN count(b)",
            "MATCH (b:Person), (a:Person {id: $id}) WHERE b.age = a.age RETURN count(*)",
            "MATCH (a:Person {id: $id}), (b:Person) RETURN sum(CASE WHEN a.age = b.age THEN 1 ELSE 0 END)",
            "MATCH (a:Person), (b:Person) WHERE a.id = $id AND a.age = b.age RETURN count(b)",
        ],
        "few ids"),
    "followed among a list": Question(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f.id IN $ids RETURN f.id",
        [
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE any(i IN $ids WHERE i = f.id) RETURN f.id",
            "WITH $ids AS ids MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f.id IN ids RETURN f.id",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WITH f.id AS i WHERE i IN $ids RETURN i",
            "MATCH (f:Person) WHERE f.id IN $ids MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
            "MATCH (p:Person {id: $id}) MATCH (f:Person) WHERE f.id IN $ids AND (p)-[:FOLLOWS]->(f) RETURN f.id",
            "MATCH (p:Person {id: $id}), (f:Person) WHERE f.id IN $ids AND (p)-[:FOLLOWS]->(f) RETURN f.id",
            "UNWIND $ids AS i MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person {id: i}) RETURN f.id",
            Inlined("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f.id IN $ids RETURN f.id"),
        ],
        "id and list", ordered=False),
}


@dataclass(frozen=True)
class Counts:
    ids: int  # point lookup, one hop, the degrees and the lists
    hops: int  # two hops and the other questions about one person
    reach: int  # reach and shortest path
    few: int  # questions that scan every person for each person asked about


FULL = Counts(ids=1000, hops=100, reach=20, few=3)
QUICK = Counts(ids=10, hops=5, reach=5, few=2)
LIST_LENGTH = 10


def make_params(kind: str, persons: int, counts: Counts, rng: random.Random,
                follows: sqlite3.Connection) -> list[dict[str, Any]]:
    """The parameters of each query of a question; `follows` is the graph's SQLite file, which names the persons
    in a mutual follow and those a person follows without a query through the engine being measured."""
    first = read_python.FIRST_ID

    def person() -> int:
        return first + rng.randrange(persons)

    if kind == "ids":
        return [{"id": person()} for _ in range(counts.ids)]
    if kind == "id":
        return [{"id": person()} for _ in range(counts.hops)]
    if kind == "few ids":
        return [{"id": person()} for _ in range(counts.few)]
    if kind == "id and age":
        return [{"id": person(), "a": rng.randint(18, 80)} for _ in range(counts.hops)]
    if kind == "id list":
        # One id in each list is no person's.
        return [{"ids": [person() for _ in range(LIST_LENGTH - 1)] + [first + persons + at]}
                for at in range(counts.ids)]
    if kind == "id and list":
        params = []
        for _ in range(counts.ids):
            source = person()
            followed = [dst for (dst,) in follows.execute("SELECT dst FROM follows WHERE src = ?", (source,))]
            chosen = rng.sample(followed, min(len(followed), LIST_LENGTH // 2))
            params.append({"id": source, "ids": chosen + [person() for _ in range(LIST_LENGTH - len(chosen))]})
        return params
    if kind == "mutual":
        mutual = [src for (src,) in follows.execute(
            "SELECT DISTINCT f.src FROM follows f JOIN follows back ON back.src = f.dst AND back.dst = f.src "
            "LIMIT ?", (counts.hops * 10,))]
        return [{"id": source} for source in rng.sample(mutual, min(len(mutual), counts.hops))]
    if kind == "pair":
        return [{"a": first + a, "b": first + b} for a, b in (rng.sample(range(persons), 2)
                                                                for _ in range(counts.reach))]
    if kind == "substring":
        return [{"s": text} for text in read_python.SUBSTRINGS]
    assert kind == "none", kind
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
    at_least_ms: float | None = None  # over the cap: the run was stopped after this long per query


def _over_cap(signum: int, frame: FrameType | None) -> None:
    raise OverCap()


def timed(database: quillmere.Database, cypher: str, params: list[dict[str, Any]],
          cap: float | None) -> tuple[float, list[Rows]]:
    answers = []
    if isinstance(cypher, Inlined):
        sent = [(inline(cypher, param), {}) for param in params]
    else:
        sent = [(cypher, param) for param in params]
    if cap is not None:
        signal.setitimer(signal.ITIMER_REAL, cap)
    try:
        start = time.perf_counter()
        for text, param in sent:
            answers.append(database.query(text, param))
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
        stopped_after: float | None = None  # seconds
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
                    over, stopped_after = True, limit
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
        at_least_ms = stopped_after * 1e3 / queries if stopped_after is not None else None
        figures.append(Figure(name, spelling, queries, statistics.median(usual_times) * 1e3 / queries, spelled_ms,
                              failure, at_least_ms))
        figure = figures[-1]
        said = (f"fails: {failure}" if failure else
                f"over the cap: more than {at_least_ms:.3f} ms, usual {figure.usual_ms:.3f} ms" if over else
                f"{figure.spelled_ms:.3f} ms, usual {figure.usual_ms:.3f} ms")
        print(f"  {said}: {spelling}", flush=True)
    return figures


def main(argv: Sequence[str] | None = None) -> list[Figure]:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--persons", type=int, default=None, help="default 100,000 (2,000 with --quick)")
    parser.add_argument("--reps", type=int, default=None, help="default 5 (1 with --quick)")
    parser.add_argument("--cap", type=float, default=None,
                        help="seconds a spelling's run may take at least (ten times its usual form's where that is "
                        "longer), default 30 (2 with --quick)")
    parser.add_argument("--cache", default=None, help="a directory that keeps the graph's files for the next run")
    parser.add_argument("--quick", action="store_true", help="a small graph and few parameters: a smoke run")
    parser.add_argument("--only", action="append", default=None, metavar="QUESTION",
                        help="run only this question (by its name, as printed); may be given more than once")
    args = parser.parse_args(argv)
    persons = args.persons or (2_000 if args.quick else 100_000)
    reps = args.reps or (1 if args.quick else 5)
    cap = args.cap if args.cap is not None else 2.0 if args.quick else 30.0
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
            follows = read_python.connect_sqlite(files.sqlite)
            gc.collect()
            gc.freeze()
            try:
                rng = random.Random(11)
                for name, question in QUESTIONS.items():
                    if args.only and name not in args.only:
                        continue
                    print(f"{name}: {question.usual}", flush=True)
                    params = make_params(question.params, persons, counts, rng, follows)
                    figures.extend(measure_question(database, name, question, params, reps, cap))
            finally:
                gc.unfreeze()
                follows.close()
                database.close()
    finally:
        signal.signal(signal.SIGALRM, previous)
    print(f"\n{persons} persons, medians per query of {reps} interleaved repetitions (a spelling over the cap of "
          f"{cap:g} s runs once); load average before {load_before}, after {read_python.load()}")
    width = max(len(figure.question) for figure in figures) if figures else 0
    print(f"{'question':{width}} {'usual us':>10} {'spelled us':>11} {'ratio':>8}  spelling")
    for figure in figures:
        if figure.spelled_ms is not None:
            spelled, ratio = f"{figure.spelled_ms * 1e3:11.1f}", f"{figure.spelled_ms / figure.usual_ms:8.2f}"
        elif figure.at_least_ms is not None:
            spelled = f"{'>' + format(figure.at_least_ms * 1e3, '.1f'):>11}"
            ratio = f"{'>' + format(figure.at_least_ms / figure.usual_ms, '.2f'):>8}"
        else:
            spelled, ratio = f"{'fails':>11}", f"{'-':>8}"
        print(f"{figure.question:{width}} {figure.usual_ms * 1e3:10.1f} {spelled} {ratio}  {figure.spelling}")
    return figures


if __name__ == "__main__":
    main()
