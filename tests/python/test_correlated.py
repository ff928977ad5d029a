"""Correlated execution from Python: MATCH after MATCH starting from bound nodes, OPTIONAL MATCH's joined and
padded rows, and later MATCH clauses whose node sources the earlier ones seed."""

import re

import pytest

import quillmere


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    db.execute("CREATE (:Person {name: 'Ann', age: 30})")
    db.execute("CREATE (:Person {name: 'Bob', age: 25})")
    db.execute("MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS {since: 2020}]->(b)")
    return db


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        ("MATCH (a:Person {name: 'Ann'}) MATCH (a)-[:KNOWS]->(b) RETURN b.name AS n", [{"n": "Bob"}]),
        ("MATCH (a:Person {name: 'Bob'}) MATCH (a)-[:KNOWS]->(b) RETURN b.name AS n", []),
        ("MATCH (a:Person {name: 'Bob'}) MATCH (a)<-[k:KNOWS]-(b) RETURN b.name AS n, k.since AS s",
         [{"n": "Ann", "s": 2020}]),
        # A later MATCH of a bound node with a label it lacks keeps nothing.
        ("MATCH (a:Person {name: 'Ann'}) MATCH (a:City) RETURN a.name AS n", []),
        # The later MATCH's WHERE reads both clauses' variables.
        ("MATCH (a:Person) MATCH (b:Person) WHERE b.age < a.age RETURN a.name AS a, b.name AS b",
         [{"a": "Ann", "b": "Bob"}]),
        # id(a) = 2 after a rewrite into an id lookup of the bound a: only the node it names.
        ("MATCH (a) MATCH (a) WHERE id(a) = 2 RETURN a.name AS n", [{"n": "Bob"}]),
        ("MATCH (a) MATCH (a) WHERE id(a) = 5 RETURN a.name AS n", []),
        ("MATCH (a) MATCH (a) WHERE id(a) = $id RETURN a.name AS n", [{"n": "Ann"}]),
    ],
)
def test_match_after_match(people: quillmere.Database, cypher: str, rows: list[dict[str, object]]) -> None:
    assert people.query(cypher, {"id": 1.0}) == rows


@pytest.mark.parametrize(
    "cypher",
    [
        # Null from an OPTIONAL MATCH, at either end of the later pattern, alone or with a label or property.
        "OPTIONAL MATCH (y:Nope) WITH y MATCH (x:Person {name: 'Ann'})-[:KNOWS]->(y) RETURN x.name AS n",
        "OPTIONAL MATCH (y:Nope) WITH y MATCH (x)-->(y {name: 'Bob'}) RETURN x.name AS n",
        "OPTIONAL MATCH (y:Nope) WITH y MATCH (x)-[:KNOWS*1..2]->(y) RETURN x.name AS n",
        "OPTIONAL MATCH (y:Nope) WITH y MATCH (y)-->(x) RETURN x.name AS n",
        "OPTIONAL MATCH (y:Nope) WITH y MATCH (y) RETURN y AS n",
        "UNWIND [null] AS y WITH y WHERE EXISTS { MATCH (y)-->() } RETURN y AS n",
    ],
)
def test_a_variable_bound_to_null_matches_no_node(people: quillmere.Database, cypher: str) -> None:
    assert people.query(cypher) == []


# A relationship a WITH hands on keeps its kind, so matching it as a node is refused before anything runs.
@pytest.mark.parametrize(
    "cypher",
    [
        "MATCH ()-[k:KNOWS]->() WITH k AS y MATCH (y) RETURN y AS n",
        "MATCH ()-[k:KNOWS]->() WITH k AS y MATCH (x)-->(y) RETURN x.name AS n",
    ],
)
def test_a_relationship_handed_on_is_no_node(people: quillmere.Database, cypher: str) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        people.query(cypher)
    assert str(info.value) == (
        "SyntaxError(Other) at semantic analysis: variable 'y' already defined with a different type"
    )


# A bound value that is not a node (a float, a string) is no node to match, and says so.
@pytest.mark.parametrize(
    ("cypher", "found"),
    [
        ("UNWIND [1.5, 'Ann'] AS y MATCH (y)-->(x) RETURN x.name AS n", "Float"),
        ("UNWIND [1.5, 'Ann'] AS y MATCH (x)-->(y) RETURN x.name AS n", "Float"),
        ("UNWIND ['Ann', 1.5] AS y OPTIONAL MATCH (y)-->(x) WITH x WHERE x IS NOT NULL RETURN x.name AS n", "String"),
        ("UNWIND [null, 1.5] AS y WITH y WHERE EXISTS { MATCH (y)-->() } RETURN y AS n", "Float"),
    ],
)
def test_a_variable_bound_to_a_non_node_is_a_type_error(people: quillmere.Database, cypher: str, found: str) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        people.query(cypher)
    assert str(info.value) == (
        f"TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `y` but was {found}"
    )


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        (
            "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN p.name AS n, f.name AS fn ORDER BY n",
            [{"n": "Ann", "fn": "Bob"}, {"n": "Bob", "fn": None}],
        ),
        (
            "MATCH (p:Person) OPTIONAL MATCH (p)-[k:KNOWS]->(f) RETURN p.name AS n, f AS f, k AS k ORDER BY n",
            None,  # checked below: Bob's f and k are None
        ),
        # A WHERE that rejects every match pads every row.
        (
            "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) WHERE f.age > 100 RETURN p.name AS n, f.name AS fn "
            "ORDER BY n",
            [{"n": "Ann", "fn": None}, {"n": "Bob", "fn": None}],
        ),
        # The WHERE sees the left row's variables.
        (
            "MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age > p.age RETURN p.name AS n, q.name AS qn "
            "ORDER BY n",
            [{"n": "Ann", "qn": None}, {"n": "Bob", "qn": "Ann"}],
        ),
        # No left rows: nothing, not one padded row.
        ("MATCH (p:City) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN f.name AS fn", []),
        ("OPTIONAL MATCH (c:City) RETURN c AS c", [{"c": None}]),
        (
            "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN count(f) AS known, count(*) AS rows",
            [{"known": 1, "rows": 2}],
        ),
    ],
)
def test_optional_match(people: quillmere.Database, cypher: str, rows: list[dict[str, object]] | None) -> None:
    got = people.query(cypher)
    if rows is not None:
        assert got == rows
        return
    assert [row["n"] for row in got] == ["Ann", "Bob"]
    assert got[0]["f"] is not None and got[0]["k"] is not None
    assert got[1]["f"] is None and got[1]["k"] is None


def test_optional_match_keeps_parallel_relationships(db: quillmere.Database) -> None:
    db.execute("CREATE (:A {name: 'a'}), (:B {name: 'b'})")
    for since in (1, 2, 3):
        db.execute("MATCH (a:A), (b:B) CREATE (a)-[:R {since: $s}]->(b)", {"s": since})
    matched = db.query("MATCH (a:A)-[r:R]->(b) RETURN r.since AS s ORDER BY s")
    optional = db.query("MATCH (a:A) OPTIONAL MATCH (a)-[r:R]->(b) RETURN r.since AS s ORDER BY s")
    assert matched == optional == [{"s": 1}, {"s": 2}, {"s": 3}]


def test_an_error_in_the_optional_where_fails_the_query(people: quillmere.Database) -> None:
    # No `as` binding: an exception info held by the test's frame would keep the database in a reference cycle.
    text = "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String"
    with pytest.raises(quillmere.QuillbaseError, match=f"^{re.escape(text)}$"):
        people.query("MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f) WHERE f.age - f.name > 0 RETURN f")
