"""The WHERE of a WITH: it filters the rows the WITH gives (after its ORDER BY, SKIP and LIMIT, reading each alias
once), sees only the names the WITH projects, and, behind a WITH that only passes a MATCH's variables on, is
planned as that MATCH's own WHERE (its index lookups included)."""

from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    """Ann -> Bob -> Cy, and Dee alone; indexed by id."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute(
        "CREATE (:Person {id: 1, name: 'Ann', age: 30})-[:KNOWS]->(b:Person {id: 2, name: 'Bob', age: 25})"
        "-[:KNOWS]->(:Person {id: 3, name: 'Cy', age: 41}), (:Person {id: 4, name: 'Dee', age: 19})"
    )
    return db


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None = None) -> Counter[tuple[Any, ...]]:
    return Counter(tuple(row.values()) for row in db.query(cypher, params))


def operators(db: quillmere.Database, cypher: str, params: dict[str, Any] | None = None) -> list[str]:
    """The plan's lines without indentation and without the projections, which the WITH adds."""
    lines = db.query("EXPLAIN " + cypher, params)[0]["plan"].splitlines()
    return [line.strip() for line in lines if not line.strip().startswith("Project")]


# A WITH spelling and the same statement with the WHERE written on the MATCH: the same rows and the same plan.
@pytest.mark.parametrize(
    ("spelling", "plain"),
    [
        (
            "MATCH (p:Person) WITH p WHERE p.id = $id RETURN p.name AS name, p.age AS age",
            "MATCH (p:Person) WHERE p.id = $id WITH p RETURN p.name AS name, p.age AS age",
        ),
        # Renames, swapped: the WHERE reads the MATCH's variables under the WITH's names.
        (
            "MATCH (a:Person)-[:KNOWS]->(b) WITH a AS b, b AS a WHERE b.id = $id AND a.age > 20 RETURN a.name AS n",
            "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id = $id AND b.age > 20 WITH a AS b, b AS a RETURN a.name AS n",
        ),
        (
            "MATCH (a:Person)-[:KNOWS]->(b) WITH * WHERE a.id = $id RETURN b.name AS n",
            "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id = $id WITH * RETURN b.name AS n",
        ),
    ],
)
def test_a_pass_through_with_gives_its_where_to_the_match(people: quillmere.Database, spelling: str, plain: str) -> None:
    for params in ({"id": 1}, {"id": 2}, {"id": 3}):
        assert rows_of(people, spelling, params) == rows_of(people, plain, params)
        assert operators(people, spelling, params) == operators(people, plain, params)


def test_the_point_lookup_behind_a_with_uses_the_index(people: quillmere.Database) -> None:
    cypher = "MATCH (p:Person) WITH p WHERE p.id = $id RETURN p.name AS name, p.age AS age"
    plan = operators(people, cypher, {"id": 2})
    assert plan == operators(people, "MATCH (p:Person {id: $id}) RETURN p.name AS name, p.age AS age", {"id": 2})
    assert plan[-1].startswith("IndexLookup :Person.(id = ")
    assert people.query(cypher, {"id": 2}) == [{"name": "Bob", "age": 25}]


# The WHERE of any other WITH filters what the WITH gives: the same rows as a second WITH that only filters.
@pytest.mark.parametrize(
    ("spelling", "plain"),
    [
        (
            "MATCH (n:Person) WITH n ORDER BY n.age DESC SKIP 1 LIMIT 2 WHERE n.age < 30 RETURN n.name AS n",
            "MATCH (n:Person) WITH n ORDER BY n.age DESC SKIP 1 LIMIT 2 WITH n WHERE n.age < 30 RETURN n.name AS n",
        ),
        (
            "MATCH (n:Person) WITH n.age AS a ORDER BY a SKIP 1 LIMIT 2 WHERE a > 26 RETURN a",
            "MATCH (n:Person) WITH n.age AS a ORDER BY a SKIP 1 LIMIT 2 WITH a WHERE a > 26 RETURN a",
        ),
        (
            "MATCH (n:Person) WITH n.age > 26 AS old, count(*) AS c ORDER BY old SKIP 1 WHERE old RETURN c",
            "MATCH (n:Person) WITH n.age > 26 AS old, count(*) AS c ORDER BY old SKIP 1 WITH old, c WHERE old RETURN c",
        ),
        (
            "UNWIND [3, 1, 3, 2] AS x WITH DISTINCT x ORDER BY x LIMIT 2 WHERE x > 1 RETURN x",
            "UNWIND [3, 1, 3, 2] AS x WITH DISTINCT x ORDER BY x LIMIT 2 WITH x WHERE x > 1 RETURN x",
        ),
        # After an OPTIONAL MATCH the WHERE sees the null-padded rows; it is not the MATCH's WHERE.
        (
            "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WITH a, b WHERE b IS NULL RETURN a.name AS n",
            "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WITH a, b WITH a, b WHERE b IS NULL RETURN a.name AS n",
        ),
        (
            "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WITH a, b AS c WHERE c.age > 30 OR a.id = 4 "
            "RETURN a.name AS n, c.name AS m",
            "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WITH a, b AS c WITH a, c WHERE c.age > 30 OR a.id = 4 "
            "RETURN a.name AS n, c.name AS m",
        ),
    ],
)
def test_the_where_filters_the_rows_the_with_gives(people: quillmere.Database, spelling: str, plain: str) -> None:
    want = rows_of(people, plain)
    assert want, "the plain form finds rows"
    assert rows_of(people, spelling) == want


@pytest.mark.parametrize(
    "cypher",
    [
        "UNWIND range(1, 2000) AS i WITH rand() AS r WHERE r < 0.5 RETURN r",
        "UNWIND range(1, 2000) AS i WITH i, rand() AS r ORDER BY i WHERE r < 0.5 RETURN r",
        "MATCH (n:Person) UNWIND range(1, 500) AS i WITH n, rand() AS r WHERE r < 0.5 RETURN r",
    ],
)
def test_an_alias_is_evaluated_once(db: quillmere.Database, cypher: str) -> None:
    db.execute("CREATE (:Person), (:Person), (:Person), (:Person)")
    values = [row["r"] for row in db.query(cypher)]
    assert values
    assert sum(1 for value in values if value >= 0.5) == 0


def test_the_where_sees_only_the_names_the_with_projects(people: quillmere.Database) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        people.query("MATCH (n:Person) WITH n.name AS name WHERE n.age > 26 RETURN name")
    # As a RETURN after the WITH reports it.
    assert str(info.value) == "SyntaxError(UndefinedVariable) at line 1:44: n"
