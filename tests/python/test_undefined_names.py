"""A name that nothing binds where it is read is refused before anything runs, with its position and the "did you
mean" hint, in every statement form and clause: it is never read as null. Names bound by comprehensions,
quantifiers and patterns inside an expression are visible only there; a WITH hands on only what it projects."""

import re

import pytest

import quillmere
from conftest import node_count


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    db.execute("CREATE (:N {v: 1, k: 1})-[:R]->(:N {v: 2, k: 2})")
    return db


# (statement, the name refused (its last occurrence is where it is read), the hint's suggestion or None)
REFUSED = [
    # RETURN and WITH items
    ("UNWIND [1, 2] AS x RETURN x, y", "y", "x"),
    ("UNWIND [1] AS x RETURN x, zz.v", "zz", None),
    ("UNWIND [1] AS x RETURN zz:N AS l", "zz", None),
    ("UNWIND [1] AS x WITH x, zz AS k RETURN x", "zz", None),
    # a WITH hands on only what it projects
    ("UNWIND [5] AS x WITH 1 AS c RETURN x", "x", "c"),
    ("UNWIND [1, 2] AS x WITH count(*) AS c RETURN c, x", "x", "c"),
    ("MATCH (n) SET n.w = 1 WITH n UNWIND [zz] AS y RETURN y", "zz", None),
    # ORDER BY of RETURN and WITH: the projected names, and the names before only without aggregation or DISTINCT
    ("MATCH (n) RETURN n.v ORDER BY y", "y", "n"),
    ("UNWIND [1, 2] AS x WITH x ORDER BY q RETURN x", "q", "x"),
    ("WITH 1 AS a UNWIND [1, 2] AS x RETURN x ORDER BY q", "q", "a"),
    ("UNWIND [1, 2] AS x RETURN count(*) AS c ORDER BY x", "x", "c"),
    ("MATCH (n) WITH n.v AS v RETURN v ORDER BY n", "n", "v"),
    ("UNWIND [1] AS x CREATE (n:T {v: x}) WITH n RETURN n ORDER BY x", "x", "n"),
    ("RETURN 1 AS a ORDER BY zz", "zz", None),
    ("CALL db.counts() YIELD name RETURN name ORDER BY zz", "zz", None),
    ("UNWIND [1] AS x CALL db.counts() YIELD * RETURN x, kind ORDER BY nme", "nme", "name"),
    # WHERE: after UNWIND, of a later MATCH, of an OPTIONAL MATCH
    ("UNWIND [1] AS x WHERE x = zz RETURN x", "zz", None),
    ("UNWIND [1, 2] AS x MATCH (n) WHERE n.v = zz RETURN n", "zz", None),
    ("UNWIND [1] AS x OPTIONAL MATCH (n) WHERE n.v = zz RETURN n", "zz", None),
    # inline properties of MATCH and OPTIONAL MATCH
    ("UNWIND [1] AS x MATCH (n {v: zz}) RETURN n", "zz", None),
    ("UNWIND [1] AS x OPTIONAL MATCH (n {v: zz}) RETURN n", "zz", None),
    ("CREATE (a:T {v: 1}) WITH a MATCH (b {v: zz}) RETURN b", "zz", None),
    # UNWIND's list
    ("UNWIND zz AS y RETURN y", "zz", None),
    ("UNWIND [1] AS x UNWIND zz AS y RETURN y", "zz", None),
    # writing statements: the MERGE pattern and the RETURN after each write
    ("UNWIND [1] AS x MERGE (n:M {v: zz})", "zz", None),
    ("MERGE (m:T {v: 1}) RETURN zz", "zz", None),
    ("CREATE (m:T) RETURN m ORDER BY zz", "zz", None),
    ("MATCH (n) SET n.w = 1 RETURN n ORDER BY zz", "zz", None),
    ("MATCH (n) REMOVE n.v RETURN zz", "zz", None),
    ("MATCH (n) DETACH DELETE n RETURN zz", "zz", None),
    # inside expressions: comprehension and quantifier bodies, pattern comprehensions, EXISTS
    ("UNWIND [1] AS x RETURN [y IN [1] | zz] AS l", "zz", None),
    ("UNWIND [1] AS x RETURN any(y IN [1] WHERE y = zz) AS a", "zz", None),
    ("UNWIND [1] AS x RETURN [y IN [1] | y] AS l, y", "y", "x"),
    ("MATCH (n) RETURN [(n)-->(m) | zz] AS l", "zz", None),
    ("MATCH (p) WHERE EXISTS { (p)-->(f) WHERE f.v = zz } RETURN p", "zz", None),
    ("MATCH (p) RETURN EXISTS { (p)-->(f) WHERE f.v = zz } AS e", "zz", None),
    # an EXISTS subquery in a branch no row takes
    (
        "UNWIND [1] AS k MATCH (p) RETURN CASE WHEN k > 1 THEN EXISTS { MATCH (p)-->(f) WHERE f.v < kk } ELSE 0 END AS v",
        "kk",
        "k",
    ),
    # each UNION arm
    ("RETURN 1 AS a UNION UNWIND [1] AS x RETURN zz AS a", "zz", None),
    ("RETURN 1 AS a UNION ALL UNWIND [1] AS x RETURN x AS a ORDER BY zz", "zz", None),
]


@pytest.mark.parametrize(("cypher", "name", "suggestion"), REFUSED)
def test_a_name_nothing_binds_is_refused(
    graph: quillmere.Database, cypher: str, name: str, suggestion: str | None
) -> None:
    column = [match.start() for match in re.finditer(rf"\b{name}\b", cypher)][-1] + 1
    want = f"SyntaxError(UndefinedVariable) at line 1:{column}: {name}"
    if suggestion is not None:
        want += f"\n  hint: did you mean `{suggestion}`?"
    with pytest.raises(quillmere.ParseError) as info:
        graph.execute(cypher)
    assert str(info.value) == want
    # Refused before anything ran: nothing created, deleted or changed.
    assert node_count(graph) == 2
    assert graph.query("MATCH (n) RETURN n.v AS v, n.w AS w ORDER BY v") == [{"v": 1, "w": None}, {"v": 2, "w": None}]


# Statements whose names are all bound, by scoping rules a check could get wrong, and their rows.
KEPT = [
    # ORDER BY reads the names before a projection that neither aggregates nor is DISTINCT
    ("UNWIND [2, 1] AS x RETURN x AS y ORDER BY x", [{"y": 1}, {"y": 2}]),
    ("UNWIND [2, 1] AS x WITH x AS y ORDER BY x RETURN y", [{"y": 1}, {"y": 2}]),
    ("MATCH (n) WITH n.v AS v ORDER BY n.k DESC RETURN v", [{"v": 2}, {"v": 1}]),
    # after aggregation or DISTINCT, what the grouping items read, and the input inside an aggregate call
    ("MATCH (n) RETURN n.v AS v, count(*) AS c ORDER BY n.v DESC", [{"v": 2, "c": 1}, {"v": 1, "c": 1}]),
    ("MATCH (n) RETURN count(*) AS c ORDER BY max(n.v)", [{"c": 2}]),
    ("UNWIND [2, 1] AS x RETURN DISTINCT x AS y ORDER BY x", [{"y": 1}, {"y": 2}]),
    # local names of comprehensions, quantifiers and patterns, nested and beside the outer ones
    ("UNWIND [[1, 2]] AS l RETURN [x IN l | [y IN l WHERE y > x | x + y]] AS m", [{"m": [[3], []]}]),
    ("UNWIND [[1, 2]] AS l RETURN [x IN l WHERE any(y IN l WHERE y > x)] AS m", [{"m": [1]}]),
    ("MATCH (a) RETURN [p = (a)-->(b) WHERE b.v > a.v | length(p) + b.v] AS m ORDER BY a.v", [{"m": [3]}, {"m": []}]),
    ("MATCH (n) WHERE any(x IN [2, 3] WHERE (n)-->({v: x})) RETURN n.v AS v", [{"v": 1}]),
    # an EXISTS subquery reads the names around it, a comprehension's included
    (
        "UNWIND [1, 2] AS k RETURN k, [x IN [1, 2] WHERE EXISTS { MATCH (n) WHERE n.v = x AND n.k = k }] AS xs",
        [{"k": 1, "xs": [1]}, {"k": 2, "xs": [2]}],
    ),
    ("UNWIND [1] AS k MATCH (p) WHERE EXISTS { MATCH (p)-->(f) WITH f, k AS b WHERE f.v > b } RETURN p.v", [{"p.v": 1}]),
    # inline properties read the other variables of their own clause
    ("MATCH (b {v: a.v + 1})<--(a) RETURN b.v", [{"b.v": 2}]),
    ("MATCH (a) OPTIONAL MATCH (a)-->(b {v: a.v + 1}) RETURN a.v, b.v ORDER BY a.v", [{"a.v": 1, "b.v": 2}, {"a.v": 2, "b.v": None}]),
    # `*` keeps every name; YIELD * binds the procedure's outputs
    ("UNWIND [1] AS x WITH *, 2 AS y RETURN x, y", [{"x": 1, "y": 2}]),
    ("UNWIND [1] AS x CALL db.counts() YIELD * RETURN x, kind, name, count ORDER BY name", [
        {"x": 1, "kind": "label", "name": "N", "count": 2},
        {"x": 1, "kind": "edge_type", "name": "R", "count": 1},
    ]),
    # CREATE reads what it made before in the same clause; MERGE's actions read the merged name
    ("CREATE (a:T {v: 5}), (b:T {v: a.v + 1}) RETURN b.v", [{"b.v": 6}]),
    ("UNWIND [7] AS x MERGE (m:T {v: x}) ON CREATE SET m.w = x + m.v RETURN m.w", [{"m.w": 14}]),
    # parameters and count(*) are no names; each UNION arm binds its own
    ("UNWIND $xs AS x RETURN count(*) AS c", [{"c": 3}]),
    ("UNWIND [1] AS x RETURN x AS a UNION UNWIND [2] AS y RETURN y AS a", [{"a": 1}, {"a": 2}]),
]


@pytest.mark.parametrize(("cypher", "rows"), KEPT)
def test_names_bound_by_every_scope_rule_keep_running(graph: quillmere.Database, cypher: str, rows: list) -> None:
    assert graph.execute(cypher, {"xs": [1, 2, 3]}) == rows
