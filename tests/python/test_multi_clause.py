"""Clause sequences from Python: the planning errors of MATCH, CREATE, MERGE, DELETE and REMOVE in a sequence
(nothing stored after any of them), and the rows of sequences whose operators run."""

import pytest

import quillmere
from conftest import node_count


@pytest.mark.parametrize(
    ("cypher", "text"),
    [
        (
            "WITH 1 AS x MATCH (x) RETURN x",
            "SyntaxError(VariableTypeConflict) at parse: variable `x` already defined as a scalar value",
        ),
        (
            "WITH 1 AS x MATCH (x) CREATE (y)",
            "SyntaxError(VariableTypeConflict) at parse: variable `x` already defined as a scalar value",
        ),
        (
            "MERGE (a)-[:R*1..3]->(b)",
            "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE",
        ),
        (
            "MATCH (n) MERGE (n)-[:R*1..3]->(b)",
            "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE",
        ),
        (
            "MERGE (a)-[:R]->(b)-[:S]->(c)",
            "SemanticError(Other) at semantic analysis: MERGE only supports single node or (node)-[rel]->(node) "
            "patterns",
        ),
        ("MATCH (n) MERGE (n)", "SyntaxError(VariableAlreadyBound) at parse: variable `n` already bound"),
        ("CREATE (a) CREATE (a)", "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound"),
        ("MATCH (n) CREATE (n)", "SyntaxError(VariableAlreadyBound) at parse: variable `n` already bound"),
        (
            "MATCH (n) DELETE 1",
            "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path",
        ),
        (
            "MATCH (n) WITH n DELETE 1",
            "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path",
        ),
        ("MATCH (n) REMOVE m.x", "SyntaxError(UndefinedVariable) at parse: m"),
        ("MATCH (n) WITH n REMOVE m.x", "SyntaxError(UndefinedVariable) at parse: m"),
        (
            "MATCH (n) WITH n ORDER BY k CREATE (m)",
            "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in scope",
        ),
    ],
)
def test_planning_errors_store_nothing(db: quillmere.Database, cypher: str, text: str) -> None:
    db.execute("CREATE (:Seed {v: 1})")
    with pytest.raises(quillmere.ParseError) as info:
        db.execute(cypher)
    assert str(info.value) == text
    assert node_count(db) == 1


def test_create_then_with_filters_the_created_row(db: quillmere.Database) -> None:
    rows = db.execute("CREATE (a:T {v: 1}), (b:T {v: 2}) WITH a, b WHERE b.v > a.v RETURN b.v AS v")
    assert rows == [{"v": 2}]
    assert sorted(row["v"] for row in db.query("MATCH (t:T) RETURN t.v AS v")) == [1, 2]


def test_a_second_create_sees_the_first(db: quillmere.Database) -> None:
    assert db.execute("CREATE (a:T {v: 1}) CREATE (b:T {v: 2}) RETURN a.v + b.v AS s") == [{"s": 3}]
    assert node_count(db) == 2


def test_a_long_run_of_create_clauses_writes_every_clause(db: quillmere.Database) -> None:
    # 200 nodes, each but the first tied to the one before by a clause of its own: 399 CREATE clauses.
    clauses = ["CREATE (a0:N {i: 0})"]
    for at in range(1, 200):
        clauses.append(f"CREATE (a{at}:N {{i: {at}}})")
        clauses.append(f"CREATE (a{at})-[:R]->(a{at - 1})")
    assert db.execute(" ".join(clauses) + " RETURN a199.i AS last, a0.i AS first") == [{"last": 199, "first": 0}]
    assert node_count(db) == 200
    assert db.query("MATCH (b:N)-[:R]->(a:N) WHERE b.i = a.i + 1 RETURN count(*) AS c") == [{"c": 199}]


def test_match_create_adds_one_parallel_edge_per_run(db: quillmere.Database) -> None:
    db.execute("CREATE (:P {n: 1}), (:P {n: 2})")
    for run in range(3):
        assert db.execute("MATCH (a:P {n: 1}), (b:P {n: 2}) CREATE (a)-[:K {i: $i}]->(b)", {"i": run}) == []
    assert db.query("MATCH (:P {n: 1})-[k:K]->(:P {n: 2}) RETURN k.i AS i") == [{"i": 0}, {"i": 1}, {"i": 2}]
    assert node_count(db) == 2


def test_match_without_rows_creates_nothing(db: quillmere.Database) -> None:
    db.execute("CREATE (:P)")
    assert db.execute("MATCH (a:Missing) CREATE (b)") == []
    assert node_count(db) == 1


@pytest.mark.parametrize(
    "cypher",
    [
        "WITH 12345 AS a CREATE (a)-[:K]->(b)",
        "MATCH (s:S) WITH s, 12345 AS a CREATE (s)-[:K]->(a) RETURN a",
    ],
)
def test_an_integer_is_no_node_and_stores_nothing(db: quillmere.Database, cypher: str) -> None:
    db.execute("CREATE (:S)")
    with pytest.raises(quillmere.ParseError) as info:
        db.execute(cypher)
    assert str(info.value) == (
        "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `a` but was Integer"
    )
    assert node_count(db) == 1
    assert db.query("MATCH ()-[k]->() RETURN k") == []


@pytest.mark.parametrize(
    ("cypher", "params", "found"),
    [
        ("UNWIND [1] AS n MATCH (n)-->(m) RETURN m", None, "Integer"),
        ("WITH $x AS n MATCH (n)-->(m) RETURN m", {"x": 1}, "Integer"),
        ("UNWIND [1, 'x'] AS n MATCH (n)-->(m) RETURN m", None, "Integer"),
        ("UNWIND ['x', 1] AS n MATCH (n)-->(m) RETURN m", None, "String"),
        ("WITH $x AS n OPTIONAL MATCH (n)-->(m) RETURN m", {"x": 1}, "Integer"),
    ],
)
def test_a_value_that_is_no_node_is_not_matched_as_one(
    db: quillmere.Database, cypher: str, params: dict[str, object] | None, found: str
) -> None:
    db.execute("CREATE (:X)-[:R]->(:X)")
    with pytest.raises(quillmere.ParseError) as info:
        db.query(cypher, params)
    assert str(info.value) == (
        f"TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `n` but was {found}"
    )


def test_a_null_bound_node_matches_nothing(db: quillmere.Database) -> None:
    db.execute("CREATE (:X)-[:R]->(:X)")
    assert db.query("WITH $x AS n MATCH (n)-->(m) RETURN m", {"x": None}) == []
    assert db.query("WITH $x AS n OPTIONAL MATCH (n)-->(m) RETURN m", {"x": None}) == [{"m": None}]


def test_a_relationship_bound_earlier_is_matched_once_by_a_later_pattern(db: quillmere.Database) -> None:
    db.execute("CREATE (:X)-[:R]->(:X)")
    for later in ["(x)-[r]->(y)<-[s]-(z)", "(x)-[r]->(y)<-[s*1..2]-(z)", "(z)-[s]->(y)<-[r]-(x)"]:
        assert db.query(f"MATCH ()-[r]->() MATCH {later} RETURN count(*) AS c") == [{"c": 0}], later
    assert db.query("MATCH ()-[r]->() MATCH (x)-[s]->(y) RETURN count(*) AS c") == [{"c": 1}]
    # One the later pattern does not name is no part of it, nor of the test that keeps its parts apart.
    db.execute("CREATE (:X)-[:R]->(:X)")
    assert db.query("MATCH ()-[r]->() MATCH (x)-[s]->(y), (z)-[t]->(w) RETURN count(*) AS c") == [{"c": 4}]


def test_a_match_where_filters_before_the_optional_match_after_it(db: quillmere.Database) -> None:
    db.execute("CREATE (:A {i: 1})-[:R]->(:B {i: 4611686018427387904})")
    optional = "OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 RETURN x.i AS i"
    assert db.query(f"MATCH (a:A) WHERE a.i > 5 {optional}") == []
    plan = db.query(f"EXPLAIN MATCH (a:A) WHERE a.i > 5 {optional}")[0]["plan"]
    assert plan.index("LeftOuterJoin") < plan.index("Filter"), plan


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        # An unaliased property item binds no name, so the later clause's `n` is a new one, as after `AS x`.
        ("MATCH (n:K) WITH n.k CREATE (n:Imp) RETURN labels(n) AS l, n.k AS k", [{"l": ["Imp"], "k": None}]),
        ("MATCH (n:K) WITH n.k CREATE (n:Imp {k: 3}) SET n.v = 1 RETURN n.k AS k, n.v AS v", [{"k": 3, "v": 1}]),
        ("MATCH (n:K) WITH DISTINCT n.k CREATE (n:Imp {k: 3}) RETURN n.k AS k", [{"k": 3}]),
        ("MATCH (n:K) WITH n.k, count(*) AS c CREATE (n:Imp {k: 3}) RETURN n.k AS k, c", [{"k": 3, "c": 1}]),
        ("MATCH (n:K) WITH n.k ORDER BY n.k CREATE (n:Imp) RETURN n.k AS k", [{"k": None}]),
        ("UNWIND [1] AS x MATCH (n:K) WITH n.k CREATE (n:Imp) RETURN n.k AS k", [{"k": None}]),
        # Read from the node the later MATCH binds, not from the column the WITH left.
        ("MATCH (n:K) WITH n.k MATCH (n:Old) RETURN n.k AS k", [{"k": 7}]),
        ("MATCH (n:K) WITH n.k MATCH (n:Old) SET n.v = 1 RETURN n.k AS k", [{"k": 7}]),
        ("MATCH (n:K) SET n.v = 1 WITH n.k MATCH (n:Old) RETURN n.k AS k", [{"k": 7}]),
    ],
)
def test_an_unaliased_property_item_leaves_its_variable_free(
    db: quillmere.Database, cypher: str, rows: list[dict[str, object]]
) -> None:
    db.execute("CREATE (:K {k: 1}), (:Old {k: 7})")
    assert db.execute(cypher) == rows
    assert db.query("MATCH (n:K) RETURN n.k AS k") == [{"k": 1}]


def test_an_unaliased_property_item_is_no_name_after_a_write(db: quillmere.Database) -> None:
    db.execute("CREATE (:K {k: 1})")
    with pytest.raises(quillmere.ParseError) as info:
        db.execute("MATCH (n:K) SET n.v = 1 WITH n.k RETURN `n.k`")
    assert str(info.value) == "SyntaxError(UndefinedVariable) at line 1:41: n.k"
    assert db.query("MATCH (n:K) RETURN n.v AS v") == [{"v": None}]


VALUES_HOLDING_NODES = "CREATE (a:A {i: 1})-[:R]->(:B {i: 2}), (a)-[:R]->(:B {i: 3}), (:A {i: 4})"


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        ("MATCH (n:A) WITH {x: n} AS m WITH m.x AS e MATCH (e)-[:R]->(y) RETURN count(*) AS c", [{"c": 2}]),
        (
            "MATCH (n:A) WITH collect({enz: n}) AS rows UNWIND rows AS row WITH row.enz AS e "
            "MATCH (e)-[:R]->(c) RETURN c.i AS i ORDER BY i",
            [{"i": 2}, {"i": 3}],
        ),
        ("MATCH (n:B) WITH {x: n} AS m WITH m.x AS e MATCH (y)-[:R]->(e) RETURN count(*) AS c", [{"c": 2}]),
        ("WITH {x: null} AS m WITH m.x AS e MATCH (e)-[:R]->(y) RETURN count(*) AS c", [{"c": 0}]),
        (
            "MATCH (n:A) WITH {x: n} AS m WITH m.x AS e MATCH (e)-[:R]->(y) CREATE (e)-[:S]->(y) RETURN count(*) AS c",
            [{"c": 2}],
        ),
    ],
)
def test_a_node_held_in_a_value_is_matched_as_a_node(
    db: quillmere.Database, cypher: str, rows: list[dict[str, object]]
) -> None:
    db.execute(VALUES_HOLDING_NODES)
    assert db.execute(cypher) == rows


@pytest.mark.parametrize(
    ("cypher", "params", "found"),
    [
        ("WITH {x: 1} AS m WITH m.x AS e MATCH (e)-[:R]->(y) RETURN y", None, "Integer"),
        (
            "UNWIND $rows AS row WITH row.enz AS e MATCH (e)-[:R]->(c) CREATE (:New) RETURN c",
            {"rows": [{"enz": {"i": 1}}]},
            "Map",
        ),
        ("MATCH ()-[r:R]->() WITH {x: r} AS m WITH m.x AS e MATCH (e)-->(y) RETURN y", None, "Relationship"),
        ("WITH {x: 'a'} AS m WITH m.x AS e MATCH (y)-[:R]->(e) CREATE (:New) RETURN y", None, "String"),
    ],
)
def test_a_value_known_only_when_it_runs_is_checked_then(
    db: quillmere.Database, cypher: str, params: dict[str, object] | None, found: str
) -> None:
    db.execute(VALUES_HOLDING_NODES)
    with pytest.raises(quillmere.ParseError) as info:
        db.execute(cypher, params)
    assert str(info.value) == (
        f"TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `e` but was {found}"
    )
    assert node_count(db) == 4
