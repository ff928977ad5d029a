"""An aggregate written another way answers as its usual form does, and the counting operator the usual form runs
on is chosen for it too: count(v) of a variable no row holds null in, the size of a list of distinct values, and a sum of
ones and zeros over all rows. Where the other spelling means something else (an optional side, a value that may be
null, a list read as a list, a grouped sum) it keeps its own answer. The graph has parallel relationships,
self-loops, nodes without the label and properties missing."""

from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def follows(db: quillmere.Database) -> quillmere.Database:
    db.execute(
        "CREATE (a:Person {id: 1, age: 30}), (b:Person {id: 2, age: 60}), (c:Person:Admin {id: 3}),"
        " (d:Person {id: 4, age: 20}), (e {id: 5, age: 40}), (g:Person {id: 7, age: 45}),"
        " (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(b), (b)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(c),"
        " (c)-[:FOLLOWS]->(a), (d)-[:FOLLOWS]->(b), (e)-[:FOLLOWS]->(b), (g)-[:FOLLOWS]->(g), (g)-[:FOLLOWS]->(a)"
    )
    return db


def answer(db: quillmere.Database, cypher: str) -> Counter[tuple[Any, ...]]:
    return Counter(tuple(row.values()) for row in db.query(cypher))


def plan(db: quillmere.Database, cypher: str) -> str:
    return db.query("EXPLAIN " + cypher)[0]["plan"]


# (spelling, usual form, the operator both run on: None where the spelling keeps an aggregate of its own)
SAME_PLAN = [
    ("MATCH (p:Person)<-[r:FOLLOWS]-(f) RETURN p.id, count(r)", "MATCH (p:Person)<-[:FOLLOWS]-(f) RETURN p.id, count(*)",
     "CountDegrees"),
    ("MATCH (p:Person)<-[:FOLLOWS]-(f) WITH p, f AS g RETURN p.id, count(g)",
     "MATCH (p:Person)<-[:FOLLOWS]-(f) RETURN p.id, count(*)", "CountDegrees"),
    ("MATCH (p:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN size(collect(DISTINCT x))",
     "MATCH (p:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)", "DistinctEnds"),
    ("MATCH (p:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(x) WITH collect(DISTINCT x) AS xs RETURN size(xs) AS n",
     "MATCH (p:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n", "DistinctEnds"),
    ("MATCH (p:Person)-[:FOLLOWS]->(f) RETURN sum(CASE WHEN f.age > 25 THEN 1 ELSE 0 END)",
     "MATCH (p:Person)-[:FOLLOWS]->(f) WHERE f.age > 25 RETURN count(*)", "CountPaths"),
    ("MATCH (p:Person)-[:FOLLOWS]->(f) RETURN sum(CASE WHEN f:Admin THEN 1 END)",
     "MATCH (p:Person)-[:FOLLOWS]->(f:Admin) RETURN count(*)", "CountPaths"),
]

# (spelling, the form it must answer as) where the two differ in meaning from the counts above
OWN_ANSWER = [
    ("MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) RETURN p.id, count(f)",
     "MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-(f) | f])"),
    ("MATCH (p) RETURN count(p.age)", "MATCH (p) WHERE p.age IS NOT NULL RETURN count(*)"),
    ("UNWIND [1, null, 2, null] AS x RETURN size(collect(x)), count(*)", "RETURN 2, 4"),
    ("MATCH (p:Person)<-[:FOLLOWS]-(f) WITH p, collect(f) AS fs RETURN p.id, size(fs), size(fs) = size(fs + [])",
     "MATCH (p:Person)<-[:FOLLOWS]-(f) RETURN p.id, count(*), true"),
    ("MATCH (p:Person)-[:FOLLOWS]->(f) WITH collect(DISTINCT f.age) AS ages RETURN size(ages), ages IS NULL",
     "MATCH (p:Person)-[:FOLLOWS]->(f) RETURN count(DISTINCT f.age), false"),
    ("MATCH (p:Person)-[:FOLLOWS]->(f) RETURN p.id, sum(CASE WHEN f.age > 25 THEN 1 ELSE 0 END)",
     "MATCH (p:Person)-[:FOLLOWS]->(f) RETURN p.id, size([x IN collect(f.age) WHERE x > 25])"),
    ("MATCH (p:Person) WHERE p.id > 100 RETURN sum(CASE WHEN p.age > 1 THEN 1 ELSE 0 END)",
     "RETURN 0"),
    ("MATCH (p:Person)-[:FOLLOWS]->(f) RETURN sum(CASE WHEN f.age > 25 THEN 2 ELSE 0 END)",
     "MATCH (p:Person)-[:FOLLOWS]->(f) WHERE f.age > 25 RETURN 2 * count(*)"),
]


@pytest.mark.parametrize(("spelling", "usual", "operator"), SAME_PLAN)
def test_a_count_spelled_another_way_runs_as_the_usual_count(
    follows: quillmere.Database, spelling: str, usual: str, operator: str
) -> None:
    assert answer(follows, spelling) == answer(follows, usual)
    assert operator in plan(follows, usual)
    assert operator in plan(follows, spelling)


@pytest.mark.parametrize(("spelling", "reference"), OWN_ANSWER)
def test_an_aggregate_that_means_something_else_keeps_its_answer(
    follows: quillmere.Database, spelling: str, reference: str
) -> None:
    assert list(answer(follows, spelling).elements()) and answer(follows, spelling) == answer(follows, reference)


def test_a_rewritten_aggregate_keeps_its_column_name(follows: quillmere.Database) -> None:
    rows = follows.query(
        "MATCH (p:Person)-[r:FOLLOWS]->(f) WITH collect(DISTINCT f) AS fs, count(r) AS n "
        "RETURN size(fs), n, size(collect(DISTINCT 1)) AS one"
    )
    reference = follows.query(
        "MATCH (p:Person)-[r:FOLLOWS]->(f) RETURN count(DISTINCT f) AS a, count(*) AS b, 1 AS c"
    )
    assert [list(row) for row in rows] == [["size(fs)", "n", "one"]]
    assert [list(row.values()) for row in rows] == [list(row.values()) for row in reference]
