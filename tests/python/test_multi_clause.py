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
