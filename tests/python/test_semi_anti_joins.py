"""Statements that only ask whether a pattern matches, spelled as an OPTIONAL MATCH tested for null or counted, as
the size of a pattern comprehension, or by comparing two nodes, answer as their usual form does and run on the
operator it runs on. Where the other spelling means something else (rows repeated per match, a count other than
none or some, a node compared with a relationship) it keeps its own answer. The graph has parallel relationships,
self-loops, nodes without relationships, several labels, a node without a label and properties missing."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def follows(db: quillmere.Database) -> quillmere.Database:
    db.execute(
        "CREATE (a:Person {id: 1, age: 30}), (b:Person {id: 2, age: 60}), (c:Person:Admin {id: 3}),"
        " (d:Person {id: 4, age: 20}), (e {id: 5, age: 40}), (g:Person {id: 7, age: 30}), (:Person {id: 8}),"
        " (:Robot {id: 9}),"
        " (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(b), (b)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(c),"
        " (c)-[:FOLLOWS]->(a), (d)-[:FOLLOWS]->(b), (e)-[:FOLLOWS]->(b), (g)-[:FOLLOWS]->(g), (g)-[:FOLLOWS]->(a),"
        " (a)-[:LIKES]->(d)"
    )
    return db


def answer(db: quillmere.Database, cypher: str) -> Counter[tuple[Any, ...]]:
    return Counter(tuple(row.values()) for row in db.query(cypher))


def plan(db: quillmere.Database, cypher: str) -> str:
    return db.query("EXPLAIN " + cypher)[0]["plan"]


def numbered(text: str) -> str:
    """The plan with each name the planner made up written by its place among them."""
    names: dict[str, str] = {}
    return re.sub(r"_anon_(rel_)?\d+", lambda found: names.setdefault(found[0], f"_anon_#{len(names) + 1}"), text)


NOT_FOLLOWED = "MATCH (p:Person) WHERE NOT (p)<-[:FOLLOWS]-() RETURN p.id"
FOLLOWING = "MATCH (p:Person) WHERE (p)-[:FOLLOWS]->() RETURN p.id"

# (spelling, usual form): an optional match only tested for a match is the pattern test
TESTED_FOR_A_MATCH = [
    ("MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p, f WHERE f IS NULL RETURN p.id", NOT_FOLLOWED),
    ("MATCH (p:Person) OPTIONAL MATCH (f)-[:FOLLOWS]->(p) WITH p, count(f) AS n WHERE n = 0 RETURN p.id",
     NOT_FOLLOWED),
    ("MATCH (p:Person) OPTIONAL MATCH (g:Person)-[:FOLLOWS]->(p) WHERE g.age = 30 WITH p, g WHERE g IS NULL "
     "RETURN p.id",
     "MATCH (p:Person) WHERE NOT EXISTS { (g:Person)-[:FOLLOWS]->(p) WHERE g.age = 30 } RETURN p.id"),
    # The relationship the left side matched may be the optional side's too (a self-loop).
    ("MATCH (p:Person)-[:FOLLOWS]->(x) OPTIONAL MATCH (x)-[r:FOLLOWS]->(p) WITH p, x, r WHERE r IS NULL "
     "RETURN p.id, x.id",
     "MATCH (p:Person)-[:FOLLOWS]->(x) WHERE NOT (x)-[:FOLLOWS]->(p) RETURN p.id, x.id"),
    ("MATCH (p:Person {id: 1})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE x <> p OPTIONAL MATCH (p)-[r:FOLLOWS]->(x) "
     "WITH x, r WHERE r IS NULL RETURN count(DISTINCT x)",
     "MATCH (p:Person {id: 1})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE x <> p AND NOT (p)-[:FOLLOWS]->(x) "
     "RETURN count(DISTINCT x)"),
    # Some match: once per left row where the repeats are folded, or counted above none.
    ("MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, f WHERE f IS NOT NULL RETURN DISTINCT p.id",
     FOLLOWING),
    ("MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, count(f) AS n WHERE n > 0 RETURN p.id", FOLLOWING),
    ("MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, f WHERE f IS NOT NULL RETURN count(DISTINCT p)",
     "MATCH (p:Person) WHERE (p)-[:FOLLOWS]->() RETURN count(p)"),
]


@pytest.mark.parametrize(("spelling", "usual"), TESTED_FOR_A_MATCH)
def test_an_optional_match_only_tested_for_a_match_runs_as_the_pattern_test(
    follows: quillmere.Database, spelling: str, usual: str
) -> None:
    assert answer(follows, spelling) == answer(follows, usual)
    assert "SemiApply" in plan(follows, usual)
    assert "SemiApply" in plan(follows, spelling)
    assert "LeftOuterJoin" not in plan(follows, spelling)


# (spelling, usual form): the same plan, text for text
SAME_PLAN = [
    ("MATCH (p) RETURN p.id, size([(p)<-[:FOLLOWS]-(f) | f]) AS d",
     "MATCH (p) RETURN p.id, size((p)<-[:FOLLOWS]-(f)) AS d"),
    # A list of nulls still has its length.
    ("MATCH (p) RETURN p.id, size([(f)-[:FOLLOWS]->(p) | f.age]) AS d",
     "MATCH (p) RETURN p.id, size((f)-[:FOLLOWS]->(p)) AS d"),
    ("MATCH (p) RETURN p.id, size([(p)<-[:FOLLOWS]-(f:Person) WHERE f.age > 25 | f]) AS d",
     "MATCH (p) RETURN p.id, size([(p)<-[:FOLLOWS]-(f:Person) WHERE f.age > 25 | 1]) AS d"),
    ("MATCH (a:Person)-[:FOLLOWS]->(b) WHERE a = b RETURN a.id", "MATCH (a:Person)-[:FOLLOWS]->(b) WHERE id(a) = id(b) "
     "RETURN a.id"),
    # A size compared with a bound that only tells none from some, either way round: the pattern test.
    ("MATCH (p:Person) WHERE size([(p)<-[:FOLLOWS]-(f) | f]) = 0 RETURN p.id",
     "MATCH (p:Person) WHERE NOT EXISTS { (p)<-[:FOLLOWS]-(f) } RETURN p.id"),
    ("MATCH (p:Person) WHERE 0 < size([(f)-[:FOLLOWS]->(p) | f.age]) RETURN p.id",
     "MATCH (p:Person) WHERE EXISTS { (f)-[:FOLLOWS]->(p) } RETURN p.id"),
    ("MATCH (p) RETURN p.id, size([(p)-[:FOLLOWS]->(g:Person) WHERE g.age = 30 | g]) >= 1 AS t",
     "MATCH (p) RETURN p.id, EXISTS { (p)-[:FOLLOWS]->(g:Person) WHERE g.age = 30 } AS t"),
    ("MATCH (p) RETURN p.id, size([(p)-[:LIKES|FOLLOWS]-(g) WHERE g.age IS NULL | 1]) <> 0 AS t",
     "MATCH (p) RETURN p.id, EXISTS { (p)-[:LIKES|FOLLOWS]-(g) WHERE g.age IS NULL } AS t"),
]


@pytest.mark.parametrize(("spelling", "usual"), SAME_PLAN)
def test_a_spelling_plans_as_its_usual_form(follows: quillmere.Database, spelling: str, usual: str) -> None:
    assert answer(follows, spelling) == answer(follows, usual)
    assert numbered(plan(follows, spelling)) == numbered(plan(follows, usual))


def test_a_node_equal_to_one_found_before_is_that_node(follows: quillmere.Database) -> None:
    spelling = "MATCH (f:Person) WHERE f.id < 4 MATCH (g:Person) WHERE g = f RETURN g.id"
    usual = "MATCH (f:Person) WHERE f.id < 4 MATCH (g:Person) WHERE id(g) = id(f) RETURN g.id"
    assert answer(follows, spelling) == answer(follows, usual) == Counter([(1,), (2,), (3,)])
    # g is f under a second name: nothing looks it up or scans for it.
    for planned in (plan(follows, usual), plan(follows, spelling)):
        assert "IdLookup" not in planned and "AS g" not in planned, planned


# (spelling, a form of the same meaning written without it) where the spelling keeps an answer of its own
OWN_ANSWER = [
    # One row per match.
    ("MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, f WHERE f IS NOT NULL RETURN p.id",
     "MATCH (p:Person)-[:FOLLOWS]->(f) RETURN p.id"),
    ("MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, count(f) AS n WHERE n = 1 RETURN p.id",
     "MATCH (p:Person) WHERE size((p)-[:FOLLOWS]->()) = 1 RETURN p.id"),
    ("MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, count(f) AS n, count(*) AS m WHERE n > 0 "
     "RETURN p.id, m",
     "MATCH (p:Person)-[:FOLLOWS]->() RETURN p.id, count(*)"),
    # Grouped by a value several left rows share: a group counts none only where none of them matches.
    ("MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p.age AS age, count(f) AS n WHERE n = 0 RETURN age",
     "RETURN 20 AS age"),
    ("MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p, f WHERE f IS NULL RETURN p.id, f",
     "MATCH (p:Person) WHERE NOT (p)<-[:FOLLOWS]-() RETURN p.id, null"),
    # A size compared with a bound that tells more than none from some.
    ("MATCH (p:Person) WHERE size([(p)<-[:FOLLOWS]-(f) | f]) = 1 RETURN p.id", "RETURN 7"),
    ("MATCH (p:Person) WHERE size([(p)<-[:FOLLOWS]-(f) | f]) < 2 RETURN p.id", "UNWIND [4, 7, 8] AS id RETURN id"),
    ("MATCH (p:Person) WHERE size([(p)<-[:FOLLOWS]-(f) | f]) >= 2 RETURN p.id", "UNWIND [1, 2, 3] AS id RETURN id"),
    # A node is never a relationship, whatever their ids; two relationships are equal where they are one.
    ("MATCH (a)-[r]->(b) WHERE a = r RETURN count(*)", "RETURN 0"),
    ("MATCH ()-[r:FOLLOWS]->() MATCH ()-[s:FOLLOWS]->() WHERE r = s RETURN count(*)",
     "MATCH ()-[r:FOLLOWS]->() RETURN count(*)"),
]


@pytest.mark.parametrize(("spelling", "reference"), OWN_ANSWER)
def test_a_spelling_that_means_something_else_keeps_its_answer(
    follows: quillmere.Database, spelling: str, reference: str
) -> None:
    assert answer(follows, spelling) == answer(follows, reference)


# (statement, ids before, after deleting one of the two a->b, after deleting the other too and c->a, g->a)
EXISTENCE_TESTS = [
    (NOT_FOLLOWED, [4, 8], [4, 8], [1, 4, 8]),
    (FOLLOWING, [1, 2, 3, 4, 7], [1, 2, 3, 4, 7], [2, 3, 4, 7]),
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:FOLLOWS]->(x) RETURN x } RETURN p.id", [1, 2, 3, 4, 7],
     [1, 2, 3, 4, 7], [2, 3, 4, 7]),
    ("MATCH (p:Person) WHERE NOT EXISTS { (p)<-[:FOLLOWS]-() } RETURN p.id", [4, 8], [4, 8], [1, 4, 8]),
]


@pytest.mark.parametrize(("cypher", "before", "one_gone", "all_gone"), EXISTENCE_TESTS)
def test_an_existence_test_reads_neighbours_and_answers_as_the_relationships_are(
    follows: quillmere.Database, cypher: str, before: list[int], one_gone: list[int], all_gone: list[int]
) -> None:
    # Whether a hop finds anything does not depend on how many relationships join a pair, so the test reads the
    # neighbours alone, on a graph with parallel relationships and self-loops and inside a transaction that
    # deletes some: each answer is the relationships' as they stand.
    assert "neighbour read" in plan(follows, cypher)
    assert sorted(row["p.id"] for row in follows.query(cypher)) == before
    with follows.begin_write() as tx:
        tx.execute("MATCH (:Person {id: 1})-[r:FOLLOWS]->(:Person {id: 2}) WITH r LIMIT 1 DELETE r")
        assert sorted(row["p.id"] for row in tx.query(cypher)) == one_gone
        tx.execute("MATCH (:Person {id: 1})-[r:FOLLOWS]->(:Person {id: 2}) DELETE r")
        tx.execute("MATCH (x)-[r:FOLLOWS]->(:Person {id: 1}) WHERE x.id IN [3, 7] DELETE r")
        assert sorted(row["p.id"] for row in tx.query(cypher)) == all_gone
    assert sorted(row["p.id"] for row in follows.query(cypher)) == all_gone


@pytest.fixture
def numbered_nodes(db: quillmere.Database) -> quillmere.Database:
    """150 :N nodes, each k with k % 4 relationships :T to :M nodes, a parallel one to the first where k % 3 = 0, a
    :T self-loop where k % 5 = 0, and where k % 7 = 0 a :T to a node without a label and a :U from an :M node."""
    db.execute("UNWIND range(1, 150) AS k CREATE (p:N {k: k}) WITH p, k UNWIND range(1, k % 4) AS i "
               "CREATE (p)-[:T]->(:M {i: i})")
    db.execute("MATCH (p:N)-[:T]->(m:M {i: 1}) WHERE p.k % 3 = 0 CREATE (p)-[:T]->(m)")
    db.execute("MATCH (p:N) WHERE p.k % 5 = 0 CREATE (p)-[:T]->(p)")
    db.execute("MATCH (p:N) WHERE p.k % 7 = 0 CREATE (p)-[:T]->({i: 0}), (p)<-[:U]-(:M)")
    return db


def by_key(rows: list[dict[str, Any]]) -> dict[Any, Any]:
    """Each row's last values by its first."""
    return {values[0]: values[1] if len(values) == 2 else values[1:]
            for values in (tuple(row.values()) for row in rows)}


def to_m(k: int) -> int:
    return k % 4 + (1 if k % 3 == 0 and k % 4 > 0 else 0)


def arriving(k: int) -> int:
    return (k % 5 == 0) + (k % 7 == 0)


# (statement giving k and a value per :N node, the value for k): a subquery from each of many rows, counted or
# tested, against what the graph holds, on nodes with none, parallel and self-loop relationships
FROM_MANY_ROWS = [
    ("MATCH (p:N) RETURN p.k, size([(p)-[:T]->(x:M) | x])", to_m),
    ("MATCH (p:N) RETURN p.k, size([(p)-[:T]->(x) | x.i])", lambda k: to_m(k) + (k % 5 == 0) + (k % 7 == 0)),
    ("MATCH (p:N) RETURN p.k, size([(p)<-[:T|U]-(x) | x])", arriving),
    ("MATCH (p:N) RETURN p.k, [(p)-[:T]->(:M) | 2]", lambda k: [2] * to_m(k)),
    ("MATCH (p:N) RETURN p.k, EXISTS { (p)-[:T]->(:M) }", lambda k: to_m(k) > 0),
    ("MATCH (p:N) RETURN p.k, NOT EXISTS { (p)<-[:U]-(:M) }", lambda k: k % 7 != 0),
    ("MATCH (p:N) RETURN p.k, EXISTS { MATCH (p)-[:T]->(x:M) RETURN x, 1 AS one }", lambda k: to_m(k) > 0),
    ("MATCH (p:N) OPTIONAL MATCH (p)-[:NONE]->(q) RETURN p.k, size([(q)-[:T]->(x) | x])", lambda k: 0),
]


@pytest.mark.parametrize(("cypher", "value"), FROM_MANY_ROWS)
def test_a_subquery_from_many_rows_answers_for_each_row(
    numbered_nodes: quillmere.Database, cypher: str, value: Any
) -> None:
    assert by_key(numbered_nodes.query(cypher)) == {k: value(k) for k in range(1, 151)}


def test_a_subquery_from_many_rows_sees_what_the_statement_wrote_before_each_row(
    numbered_nodes: quillmere.Database,
) -> None:
    cypher = ("MATCH (p:N) WITH p ORDER BY p.k CREATE (p)-[:T]->(:M) "
              "RETURN p.k, size([(p)-[:T]->(x:M) | x]), EXISTS { (p)-[:T]->(:M) }")
    with numbered_nodes.begin_write() as tx:
        assert by_key(tx.query(cypher)) == {k: (to_m(k) + 1, True) for k in range(1, 151)}
