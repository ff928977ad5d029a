"""Comprehensions, quantifiers and EXISTS from Python: the comprehension and three-valued quantifier tables, EXISTS
patterns and subqueries tested per row, pattern comprehensions, and errors inside them failing the query."""

from typing import Any

import pytest

import quillmere

PEOPLE = "CREATE (:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob', age: 25})"


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    assert db.execute(PEOPLE) == []
    return db


def value_of(db: quillmere.Database, expr: str) -> Any:
    [row] = db.query(f"RETURN {expr} AS v")
    return row["v"]


@pytest.mark.parametrize(
    ("expr", "expected"),
    [
        ("[x IN null | x]", []),
        ("[x IN [1, 2, 3] WHERE x > 1 | x * 10]", [20, 30]),
        ("[x IN [1, null, 3] WHERE x > 1]", [3]),
        ("[x IN [1, 2]]", [1, 2]),
        ("all(x IN null WHERE x > 0)", None),
        ("all(x IN [] WHERE false)", True),
        ("any(x IN [] WHERE true)", False),
        ("none(x IN [] WHERE true)", True),
        ("single(x IN [] WHERE true)", False),
        ("all(x IN [1, null] WHERE x > 0)", None),
        ("all(x IN [1, null, -1] WHERE x > 0)", False),
        ("any(x IN [null, 2] WHERE x > 1)", True),
        ("single(x IN [1, 2, null] WHERE x > 0)", False),
        ("single(x IN [1, null] WHERE x > 0)", None),
        ("single(x IN [1, 5] WHERE x > 2)", True),
        ("all(x IN [1, 2] WHERE x)", None),
    ],
)
def test_comprehension_and_quantifier_table(db: quillmere.Database, expr: str, expected: Any) -> None:
    assert value_of(db, expr) == expected


@pytest.mark.parametrize(
    ("expr", "text"),
    [
        ("[x IN 5 | x]", "SemanticError(Other) at semantic analysis: list comprehension requires a list input"),
        ("any(x IN 'a' WHERE true)", "SemanticError(Other) at semantic analysis: quantifier requires a list input"),
        (
            "any(x IN [1, 2] WHERE [x][x - 1.5] = 1)",
            "TypeError(InvalidArgumentType) at runtime: list index must be an integer",
        ),
    ],
)
def test_comprehension_errors(db: quillmere.Database, expr: str, text: str) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        db.query(f"RETURN {expr} AS v")
    assert str(info.value) == text


def test_the_comprehension_variable_hides_an_outer_entity_of_that_name(people: quillmere.Database) -> None:
    rows = people.query("MATCH (n:Person {name: 'Ann'}) RETURN [n IN [{name: 'a'}] | n.name] AS v, n.name AS m")
    assert rows == [{"v": ["a"], "m": "Ann"}]


@pytest.mark.parametrize(
    ("cypher", "expected"),
    [
        ("MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(:Person) } RETURN p.name AS n", ["Ann"]),
        ("MATCH (p:Person) WHERE EXISTS { (p)<-[:KNOWS]-() } RETURN p.name AS n", ["Bob"]),
        ("MATCH (p:Person) WHERE (p)-[:KNOWS]->() RETURN p.name AS n", ["Ann"]),
        ("MATCH (p:Person) WHERE NOT EXISTS { (p)-->() } RETURN p.name AS n", ["Bob"]),
        ("MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS {since: 2020}]->() } RETURN p.name AS n", ["Ann"]),
        # The WHERE sees the current row's other variables.
        (
            "MATCH (p:Person), (q:Person) WHERE EXISTS { (p)-[:KNOWS]->(f) WHERE f.age >= q.age } "
            "RETURN q.name AS n ORDER BY n",
            ["Bob"],
        ),
        ("MATCH (p:Person) WHERE EXISTS { (p)-->(p) } RETURN p.name AS n", []),
        ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(f) RETURN f } RETURN p.name AS n", ["Ann"]),
        ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) RETURN f LIMIT 1 } RETURN p.name AS n", ["Ann"]),
    ],
)
def test_exists_keeps_the_rows_it_should(people: quillmere.Database, cypher: str, expected: list[str]) -> None:
    assert [row["n"] for row in people.query(cypher)] == expected


@pytest.mark.parametrize(
    "condition",
    [
        "[(p)-->(f) WHERE f.age < k | f] <> []",
        "EXISTS { (p)-->(f) WHERE f.age < k }",
        "EXISTS { MATCH (p)-->(f) WHERE f.age < k }",
        "EXISTS { MATCH (p)-->(f) WHERE f.age < k RETURN f }",
        "EXISTS { MATCH (p)-->(f) WITH f, k AS bound WHERE f.age < bound RETURN f.name AS name }",
    ],
)
def test_exists_reads_every_variable_in_scope(people: quillmere.Database, condition: str) -> None:
    rows = people.query(f"UNWIND [20, 26] AS k MATCH (p:Person) WHERE {condition} RETURN k, p.name AS n")
    assert rows == [{"k": 26, "n": "Ann"}]


@pytest.mark.parametrize(
    ("cypher", "expected"),
    [
        ("MATCH (a) WITH a AS b WHERE EXISTS { MATCH (b)-->() } RETURN b.n AS v", [1]),
        ("UNWIND [1, 2, 3] AS k WITH k AS v WHERE NOT EXISTS { MATCH (x {n: v}) } RETURN v", [3]),
        ("WITH 1 AS v WHERE EXISTS { MATCH (x) WHERE x.n = v } RETURN v", [1]),
        # An alias of a computed value, read by a pattern predicate and a pattern comprehension.
        ("MATCH (a) WITH [a] AS l WITH l[0] AS h WHERE (h)-->() RETURN h.n AS v", [1]),
        ("MATCH (a) WITH [a] AS l WITH l[0] AS h WHERE [(h)-->(y) | y.n] = [2] RETURN h.n AS v", [1]),
        # The alias hides the variable it is named like, in the WHERE and in ORDER BY.
        ("MATCH (a) WITH a.n AS a ORDER BY a DESC WHERE EXISTS { MATCH (x) WHERE x.n >= a } RETURN a AS v", [2, 1]),
        ("MATCH (a) WITH *, a AS b WHERE EXISTS { MATCH (b)-->() } RETURN b.n AS v", [1]),
        ("MATCH (a) WITH DISTINCT a AS b WHERE EXISTS { MATCH (b)-->() } RETURN b.n AS v", [1]),
        # A name bound before the WITH and not projected is out of scope: the subquery binds it anew.
        ("MATCH (a), (c) WITH a AS b, c.n AS m WHERE EXISTS { MATCH (b)-->(c) } RETURN b.n AS v", [1, 1]),
        # After writing clauses.
        ("MATCH (a) SET a.k = 1 WITH a AS b WHERE EXISTS { MATCH (b)-[:R]->() } RETURN b.n AS v", [1]),
        ("MATCH (a) CREATE (a)-[:S]->() WITH a AS b WHERE EXISTS { MATCH (b)-[:R]->() } RETURN b.n AS v", [1]),
    ],
)
def test_the_where_of_a_with_sees_the_names_the_with_projects(
    db: quillmere.Database, cypher: str, expected: list[Any]
) -> None:
    db.execute("CREATE ({n: 1})-[:R]->({n: 2})")
    assert [row["v"] for row in db.execute(cypher)] == expected


def test_pattern_comprehensions(people: quillmere.Database) -> None:
    rows = people.query("MATCH (p:Person) RETURN p.name AS n, [(p)-[:KNOWS]->(f) | f.name] AS fs ORDER BY n")
    assert rows == [{"n": "Ann", "fs": ["Bob"]}, {"n": "Bob", "fs": []}]
    rows = people.query(
        "MATCH (p:Person {name: 'Ann'}) RETURN [(p)-[r:KNOWS]->(f) WHERE r.since > 2000 | r.since] AS v"
    )
    assert rows == [{"v": [2020]}]


@pytest.mark.parametrize(
    ("cypher", "expected"),
    [
        (
            "MATCH (p:Person) CREATE (c:C {k: EXISTS { (p)-[:KNOWS]->() }}) RETURN p.name AS n, c.k AS k",
            [("Ann", True), ("Bob", False)],
        ),
        (
            "MATCH (p:Person) CREATE (c:C {k: size([(p)-[:KNOWS]->(f) | f.name])}) RETURN p.name AS n, c.k AS k",
            [("Ann", 1), ("Bob", 0)],
        ),
        (
            "MATCH (p:Person) CREATE (p)-[r:M {k: EXISTS { (p)-[:KNOWS]->() }}]->(:C) RETURN p.name AS n, r.k AS k",
            [("Ann", True), ("Bob", False)],
        ),
        ("CREATE (a:A), (c:C {k: EXISTS { (a)-[:KNOWS]->() }}) RETURN 'new' AS n, c.k AS k", [("new", False)]),
    ],
)
def test_a_subquery_in_create_reads_the_row_it_is_created_for(
    people: quillmere.Database, cypher: str, expected: list[tuple[str, Any]]
) -> None:
    rows = people.execute(cypher)
    assert sorted((row["n"], row["k"]) for row in rows) == expected


@pytest.mark.parametrize(
    "cypher",
    [
        "MATCH (p:Person) WHERE EXISTS { (p)-->(f) WHERE [f.age][0.5] = 1 } RETURN p",
        "MATCH (p:Person) RETURN [(p)-->(f) | [f.age][0.5]] AS v",
        "MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) WHERE [f.age][0.5] = 1 RETURN f } RETURN p",
    ],
)
def test_an_error_inside_fails_the_query(people: quillmere.Database, cypher: str) -> None:
    with pytest.raises(quillmere.ParseError, match="list index must be an integer"):
        people.query(cypher)


@pytest.mark.parametrize(
    ("paging", "expected"),
    [
        ("LIMIT size([y IN [1, 2] | y])", [1, 2]),
        ("SKIP size([y IN [5, 6, 7] WHERE y > 5])", [3]),
        ("LIMIT CASE WHEN any(y IN [1] WHERE y = 1) THEN 1 ELSE 0 END", [1]),
    ],
)
def test_comprehensions_and_quantifiers_fold_in_skip_and_limit(
    db: quillmere.Database, paging: str, expected: list[int]
) -> None:
    rows = db.query(f"UNWIND [1, 2, 3] AS x RETURN x {paging}")
    assert [row["x"] for row in rows] == expected
