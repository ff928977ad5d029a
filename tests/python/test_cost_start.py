"""Subquery patterns, OPTIONAL MATCH patterns and cycles written from their far end are walked from the node the
rows around them bind, or the cheaper way round: each spelling gives its usual form's rows, and its EXPLAIN shows
the walk leaving the bound node."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    """60 persons (ids 0..59, ages 20..24 in turn), each following the next three (59 the first three) and
    person 0; a BONUS held by two EMP nodes, a BONUS held by none."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute("UNWIND range(0, 59) AS i CREATE (:Person {id: i, age: 20 + i % 5})")
    db.execute(
        "MATCH (a:Person), (b:Person) WHERE b.id IN [(a.id + 1) % 60, (a.id + 2) % 60, (a.id + 3) % 60, 0]"
        " AND a <> b CREATE (a)-[:FOLLOWS]->(b)"
    )
    db.execute(
        "CREATE (b1:BONUS {n: 1}), (:BONUS {n: 2}), (:EMP {n: 1})-[:HAS]->(b1), (:EMP {n: 2})-[:HAS]->(b1)"
    )
    return db


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> Counter[str]:
    return Counter(repr(sorted(row.items())) for row in db.query(cypher, params))


def plan_of(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> str:
    return re.sub(r"_anon_(rel_)?\d+", "_", db.query("EXPLAIN " + cypher, params)[0]["plan"])


P = {"id": 0, "a": 21}

# (spelling, usual form, a line of the spelling's EXPLAIN that walks from the bound node)
CASES = [
    # A comprehension written from its unbound end.
    (
        "MATCH (p:Person {id: $id}) RETURN size([(f)-[:FOLLOWS]->(p) | f.id]) AS n",
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(f) AS n",
        "Expand (p)<-[:FOLLOWS*1..1]-(f)",
    ),
    # A pattern predicate whose unbound end has a label and an indexed key of its own.
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT (:Person {id: 3})-[:FOLLOWS]->(f) RETURN count(f) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT (f)<-[:FOLLOWS]-(:Person {id: 3}) RETURN count(f) AS n",
        "Expand (f)<-[:FOLLOWS*1..1]-(_)",
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT (:Person {age: $a})-[:FOLLOWS]->(f) RETURN count(f) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT (f)<-[:FOLLOWS]-(:Person {age: $a}) RETURN count(f) AS n",
        "Expand (f)<-[:FOLLOWS*1..1]-(_)",
    ),
    (
        "MATCH (p:Person) WHERE NOT ()-[:FOLLOWS]->(p) RETURN count(*) AS n",
        "MATCH (p:Person) WHERE NOT (p)<-[:FOLLOWS]-() RETURN count(*) AS n",
        "Expand (p)<-[:FOLLOWS*1..1]-(_)",
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE EXISTS { (:Person {id: 0})-[:FOLLOWS]->(f) } RETURN f.id AS x",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE (f)<-[:FOLLOWS]-(:Person {id: 0}) RETURN f.id AS x",
        "Expand (f)<-[:FOLLOWS*1..1]-(_)",
    ),
    # OPTIONAL MATCH from the node its left side binds.
    (
        "MATCH (b:BONUS) OPTIONAL MATCH (e:EMP)-[:HAS]->(b) RETURN b.n AS b, e.n AS e",
        "MATCH (b:BONUS) OPTIONAL MATCH (b)<-[:HAS]-(e:EMP) RETURN b.n AS b, e.n AS e",
        "Expand (b)<-[:HAS*1..1]-(e)",
    ),
    # A cycle written backwards is walked forwards from its seek.
    (
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f)<-[:FOLLOWS]-(p) RETURN f.id AS x",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(p) RETURN f.id AS x",
        "Expand (p)-[:FOLLOWS*1..1]->(f)",
    ),
]


@pytest.mark.parametrize(("spelling", "usual", "walk"), CASES)
def test_a_pattern_walks_from_the_bound_node_and_gives_the_usual_rows(
    graph: quillmere.Database, spelling: str, usual: str, walk: str
) -> None:
    assert rows_of(graph, spelling, P) == rows_of(graph, usual, P)
    plan = plan_of(graph, spelling, P)
    assert walk in plan, plan
