"""A question written with a WITH is answered as its usual RETURN form is: the same rows, and the same counting
operator where the usual form has one, while a form that reads what no count covers (the relationships) still
enumerates and gives the same rows. The graph has parallel relationships, self-loops, several labels, nodes
without the label and properties missing."""

from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def follows(db: quillmere.Database) -> quillmere.Database:
    db.execute(
        "CREATE (a:Person {id: 1, name: 'Ann', age: 30}), (b:Person {id: 2, name: 'Bob', age: 60}),"
        " (c:Person:Admin {id: 3, name: 'Cy'}), (d:Person {id: 4, age: 20}), (e {id: 5, name: 'Eve', age: 40}),"
        " (f:City {id: 6, name: 'Fen'}), (g:Person {id: 7, name: 'Gus', age: 45}),"
        " (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(b), (b)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(a),"
        " (d)-[:FOLLOWS]->(b), (e)-[:FOLLOWS]->(b), (b)-[:FOLLOWS]->(e), (a)-[:FOLLOWS]->(f), (f)-[:FOLLOWS]->(a),"
        " (g)-[:FOLLOWS]->(g), (g)-[:FOLLOWS]->(g), (g)-[:FOLLOWS]->(a), (d)-[:FOLLOWS]->(c), (c)-[:LIKES]->(d)"
    )
    return db


def answer(db: quillmere.Database, cypher: str, params: dict[str, Any], ordered: bool) -> Any:
    rows = [tuple(row.values()) for row in db.query(cypher, params)]
    return rows if ordered else Counter(rows)


def plan(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> str:
    return db.query("EXPLAIN " + cypher, params)[0]["plan"]


STARTS = [{"id": i} for i in range(1, 8)]

# (spelling, usual form, a form that enumerates, the spelling's counting operator, parameter sets, whether ordered)
CASES = [
    (
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p, count(f) AS n RETURN p.id AS id, n ORDER BY n DESC LIMIT 3",
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS id, count(f) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (f:Person)-[r:FOLLOWS]->(p:Person) WITH p, collect(r) AS rs RETURN p.id AS id, size([s IN rs | s]) AS n "
        "ORDER BY n DESC LIMIT 3",
        "CountDegrees",
        [{}],
        True,
    ),
    (
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p, count(f) AS n ORDER BY n DESC LIMIT 3 RETURN p.id AS id, n",
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS id, count(f) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (f:Person)-[r:FOLLOWS]->(p:Person) WITH p, size([s IN collect(r) | s]) AS n ORDER BY n DESC LIMIT 3 "
        "RETURN p.id AS id, n",
        "CountDegrees",
        [{}],
        True,
    ),
    (
        "MATCH (p)-[:FOLLOWS]->(f) WITH p, count(*) AS n WHERE n > 1 RETURN p.name AS name, n",
        "MATCH (p)-[:FOLLOWS]->(f) WITH p.id AS id, p.name AS name, count(*) AS n WHERE n > 1 RETURN name, n",
        "MATCH (p)-[r:FOLLOWS]->(f) WITH p, collect(r) AS rs WHERE size([s IN rs | s]) > 1 RETURN p.name AS name, size(rs) AS n",
        "CountDegrees",
        [{}],
        False,
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WITH DISTINCT x RETURN count(*) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN size([y IN collect(DISTINCT x) | y]) AS n",
        "DistinctEndsWalk",
        STARTS,
        False,
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) WITH DISTINCT x RETURN count(*) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN size([y IN collect(DISTINCT x) | y]) AS n",
        "DistinctEndsWalk",
        STARTS,
        False,
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS*2]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*2]->(x) RETURN size([y IN collect(DISTINCT x) | y]) AS n",
        "DistinctEndsWalk",
        STARTS,
        False,
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m:Person)-[:FOLLOWS]->(x:Person) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m)-[:FOLLOWS]->(x) WHERE m:Person AND x:Person "
        "RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m:Person)-[:FOLLOWS]->(x:Person) RETURN size([y IN collect(DISTINCT x) | y]) AS n",
        "DistinctEndsWalk",
        STARTS,
        False,
    ),
    (
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WITH a, b, c WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*) AS n",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*) AS n",
        "MATCH (a:Person)-[r:FOLLOWS]->(b:Person)-[s:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN size(collect([r, s])) AS n",
        None,
        [{}],
        False,
    ),
    (
        "MATCH (p:Person) WITH p AS q WHERE q.age > 25 RETURN count(*) AS n",
        "MATCH (p:Person) WHERE p.age > 25 RETURN count(*) AS n",
        "MATCH (p:Person) WHERE p.age > 25 RETURN size(collect(p)) AS n",
        None,
        [{}],
        False,
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) WITH m MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) RETURN size([y IN collect(DISTINCT x) | y]) AS n",
        None,
        STARTS,
        False,
    ),
]


@pytest.mark.parametrize(("spelling", "usual", "enumerating", "operator", "param_sets", "ordered"), CASES)
def test_a_with_spelling_answers_as_its_usual_form(
    follows: quillmere.Database,
    spelling: str,
    usual: str,
    enumerating: str,
    operator: str | None,
    param_sets: list[dict[str, Any]],
    ordered: bool,
) -> None:
    for params in param_sets:
        want = answer(follows, enumerating, params, ordered)
        assert answer(follows, spelling, params, ordered) == want, params
        assert answer(follows, usual, params, ordered) == want, params
    if operator is not None:
        assert operator in plan(follows, spelling, param_sets[0])
        assert operator not in plan(follows, enumerating, param_sets[0])
    else:
        # Without a counting operator of its own the spelling plans as the usual form does.
        assert plan(follows, spelling, param_sets[0]) == plan(follows, usual, param_sets[0])


# A chain a later MATCH walks from a node handed on by a WITH that renames it or computes a value beside it: the rows
# of the chain written in one MATCH, and its counting operator. Relationships may repeat between the two MATCH
# clauses but not within the later one (the parallel FOLLOWS of a and the two self-loops of g).
@pytest.mark.parametrize(
    ("spelling", "usual", "operator", "param_sets"),
    [
        (
            "MATCH (p:Person {id: $id}) WITH p AS q MATCH (q)-[:FOLLOWS]->()-[:FOLLOWS]->(x) "
            "RETURN count(DISTINCT x) AS n",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
            "DistinctEndsWalk",
            STARTS,
        ),
        (
            "MATCH (p:Person {id: $id}) WITH p, 1 AS one MATCH (p)-[:FOLLOWS]->(m:Person)-[:FOLLOWS]->(x) "
            "WHERE m.age > one RETURN count(DISTINCT x) AS n",
            "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m:Person)-[:FOLLOWS]->(x) WHERE m.age > 1 "
            "RETURN count(DISTINCT x) AS n",
            None,
            STARTS,
        ),
        (
            "MATCH (p:Person) WITH p AS q MATCH (q)-[:FOLLOWS]->(f) WHERE q.id = $id RETURN f.id AS id",
            "MATCH (p:Person)-[:FOLLOWS]->(f) WHERE p.id = $id RETURN f.id AS id",
            None,
            STARTS,
        ),
        (
            "MATCH (a:Person)-[r:FOLLOWS]->(b) WITH a AS c, b, 1 AS one MATCH (c)-[s:FOLLOWS]->(b)<-[t:FOLLOWS]-(c) "
            "RETURN count(*) AS n",
            "MATCH (a:Person)-[r:FOLLOWS]->(b) MATCH (a)-[s:FOLLOWS]->(b)<-[t:FOLLOWS]-(a) RETURN count(*) AS n",
            None,
            [{}],
        ),
    ],
)
def test_a_chain_from_a_node_a_with_renames_or_computes_beside(
    follows: quillmere.Database, spelling: str, usual: str, operator: str | None, param_sets: list[dict[str, Any]]
) -> None:
    for params in param_sets:
        assert answer(follows, spelling, params, False) == answer(follows, usual, params, False), params
    assert "CorrelatedJoin" not in plan(follows, spelling, param_sets[0])
    if operator is not None:
        assert operator in plan(follows, spelling, param_sets[0])


def test_relationships_repeat_between_the_clauses_of_a_chain_across_a_with(follows: quillmere.Database) -> None:
    # a follows b twice and g follows itself twice: two choices of r, each with two orders of the other two.
    cypher = (
        "MATCH (a:Person)-[r:FOLLOWS]->(b) WITH a AS c, b, 1 AS one MATCH (c)-[s:FOLLOWS]->(b)<-[t:FOLLOWS]-(c) "
        "RETURN count(*) AS n"
    )
    assert follows.query(cypher)[0]["n"] == 8


# What a WITH hides stays hidden, and its columns keep their names, however it is planned.
@pytest.mark.parametrize(
    ("cypher", "want"),
    [
        ("MATCH (a:Person {id: 1})-[:FOLLOWS]->(b:City) WITH a RETURN *", [["a"]]),
        ("MATCH (p:Person {id: 3}) WITH p AS q RETURN q.name, q.id AS id", [["q.name", "Cy"], ["id", 3]]),
        ("MATCH (p:Person {id: 3}) WITH p AS q RETURN q.name AS q ORDER BY q", [["q", "Cy"]]),
        (
            "MATCH (p:Person {id: 3}) OPTIONAL MATCH (p)-[:FOLLOWS]->(x) WITH p AS q, x RETURN q.name, count(x)",
            [["q.name", "Cy"], ["count(x)", 2]],
        ),
        ("MATCH (a:Person {id: 3})-[:LIKES]->(b) WITH a MATCH (b) RETURN count(b) AS n", [["n", 7]]),
        ("MATCH (a:Person {id: 3})-[:LIKES]->(b) WITH DISTINCT b RETURN count(*)", [["count(*)", 1]]),
    ],
)
def test_what_a_with_hides_stays_hidden(follows: quillmere.Database, cypher: str, want: list[list[Any]]) -> None:
    rows = follows.query(cypher)
    assert len(rows) == 1
    # Each column's name, then its value where the case gives one.
    assert [[name, value][: len(expected)] for (name, value), expected in zip(rows[0].items(), want)] == want
    assert len(rows[0]) == len(want)


# In a subquery a WITH drops the enclosing row's names too: a node matched after it under such a name is a new
# one, here the person with id 2 for every person of the enclosing MATCH (five of them).
@pytest.mark.parametrize(
    "with_clause",
    ["WITH y", "WITH y AS w", "WITH *, 1 AS one", "WITH y, 1 AS one"],
)
def test_a_name_a_with_in_a_subquery_drops_is_new_after_it(follows: quillmere.Database, with_clause: str) -> None:
    cypher = (
        f"MATCH (x:Person) WHERE EXISTS {{ MATCH (y)-[:LIKES]->(z) {with_clause} MATCH (x) WHERE x.id = 2 "
        "RETURN 1 } RETURN count(*) AS n"
    )
    want = 1 if with_clause.startswith("WITH *") else 5
    assert follows.query(cypher)[0]["n"] == want


def test_a_name_the_with_dropped_is_refused(follows: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError, match=r"UndefinedVariable\) at line 1:41: b\n"):
        follows.query("MATCH (a)-[:FOLLOWS]->(b) WITH a RETURN b")
