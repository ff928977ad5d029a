"""Entity, list and scalar functions from Python on Ann (age 30) -[:KNOWS {since: 2020}]-> Bob (age 25): values
read from rows and storage, the argument-type errors, and range with its cap."""

from typing import Any

import pytest

import quillmere

PEOPLE = "CREATE (:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob', age: 25})"
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1
TYPE_ERROR = "TypeError(Other) at runtime: "
ARGUMENT_ERROR = "ArgumentError(Other) at runtime: "


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    assert db.execute(PEOPLE) == []
    return db


def test_entity_functions_on_a_match(people: quillmere.Database) -> None:
    rows = people.query(
        "MATCH (a:Person {name: 'Ann'})-[r:KNOWS]->(b) RETURN type(r) AS t, keys(a) AS k, properties(r) AS p, "
        "id(startNode(r)) = id(a) AS s, labels(b) AS l, keys({b: 1, a: 2}) AS k2, id(5) AS i5"
    )
    assert rows == [
        {"t": "KNOWS", "k": ["age", "name"], "p": {"since": 2020}, "s": True, "l": ["Person"], "k2": ["a", "b"],
         "i5": 5}
    ]


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("properties(a)", {"age": 30, "name": "Ann"}),
        ("labels(a)", ["Person"]),
        ("endNode(r).name", "Bob"),
        ("startNode(r).age", 30),
        ("keys(r)", ["since"]),
        ("id(r)", None),
        ("id(a) = id(b)", False),
        ("score(a)", None),
        # Validation refuses these at the top level; inside a list they run and give null.
        ("[score(a.name)]", [None]),
        ("[score(a, b)]", [None]),
        ("nodes(a)", None),
        ("relationships(null)", None),
        ("keys('x')", None),
        ("properties(null)", None),
        ("properties({a: 1})", {"a": 1}),
    ],
)
def test_entity_function_values(people: quillmere.Database, expr: str, want: Any) -> None:
    rows = people.query(f"MATCH (a:Person {{name: 'Ann'}})-[r:KNOWS]->(b) RETURN {expr} AS v")
    assert rows == [{"v": want}]


def test_a_node_read_by_its_id(people: quillmere.Database) -> None:
    [row] = people.query("MATCH (a:Person {name: 'Bob'}) RETURN id(a) AS i")
    rows = people.query("RETURN keys($i) AS k, id($i) AS i", {"i": row["i"]})
    assert rows == [{"k": ["age", "name"], "i": row["i"]}]


@pytest.mark.parametrize(
    ("cypher", "error", "text"),
    [
        ("RETURN type('KNOWS')", quillmere.ParseError, TYPE_ERROR + "type(): invalid argument type String"),
        ("RETURN keys(12345)", quillmere.NodeNotFoundError, "node not found: NodeId(12345)"),
        ("RETURN labels(1)", quillmere.ParseError, TYPE_ERROR + "labels(): invalid argument type Integer"),
        ("RETURN properties([1])", quillmere.ParseError, TYPE_ERROR + "properties(): invalid argument type List"),
        ("RETURN length(1)", quillmere.ParseError, TYPE_ERROR + "length(): invalid argument type Integer"),
        (
            "MATCH (a {name: 'Ann'}) RETURN type(a)",
            quillmere.ParseError,
            "TypeError(InvalidArgumentType) at semantic analysis: type() requires a relationship",
        ),
    ],
)
def test_entity_and_length_errors(people: quillmere.Database, cypher: str, error: type, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        people.query(cypher)
    assert type(info.value) is error
    assert str(info.value) == text


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("coalesce(null, 1, 2)", 1),
        ("coalesce(null, null)", None),
        ("exists(null)", False),
        ("exists('')", True),
        ("size('héllo')", 6),
        ("length('héllo')", 6),
        ("size([1, [2, 3]])", 2),
        ("size(1)", None),
        ("head([])", None),
        ("last([1, 2, 3])", 3),
        ("tail([1])", []),
        ("head('abc')", None),
        ("reverse('añb')", "bña"),
        ("reverse([1, 2, 3])", [3, 2, 1]),
        ("reverse(1)", None),
        ("range(1, 5)", [1, 2, 3, 4, 5]),
        ("range(0, 10, 3)", [0, 3, 6, 9]),
        ("range(5, 1, -2)", [5, 3, 1]),
        ("range(5, 1)", []),
        ("range(3, 3)", [3]),
        ("range(1, 5, null)", [1, 2, 3, 4, 5]),
        ("range(1, null)", None),
        ("range(null, 5, 0)", None),
        ("range(9223372036854775806, 9223372036854775807, 5)", [INT64_MAX - 1]),
        ("range($min, $max, $max)", [INT64_MIN, -1, INT64_MAX - 1]),
        # Validation counts arguments only at the top level; inside a list the call runs with what it has.
        ("[range(1)]", [None]),
        ("[coalesce()]", [None]),
        ("[exists()]", [False]),
    ],
)
def test_list_and_scalar_values(db: quillmere.Database, expr: str, want: Any) -> None:
    assert db.query(f"RETURN {expr} AS v", {"min": INT64_MIN, "max": INT64_MAX}) == [{"v": want}]


def test_range_at_its_cap(db: quillmere.Database) -> None:
    [row] = db.query("RETURN range(0, 9999999) AS v")
    assert len(row["v"]) == 10_000_000 and row["v"][-1] == 9_999_999


@pytest.mark.parametrize(
    ("expr", "text"),
    [
        (
            "range(0, 10000000)",
            "ArgumentError(NumberOutOfRange) at runtime: NumberOutOfRange: range(0, 10000000, 1) would produce "
            "10000001 elements, exceeding the 10000000-element cap",
        ),
        (
            "range($min, $max)",
            "ArgumentError(NumberOutOfRange) at runtime: NumberOutOfRange: range(-9223372036854775808, "
            "9223372036854775807, 1) would produce 18446744073709551616 elements, exceeding the 10000000-element cap",
        ),
        ("range(1, 5, 0)", ARGUMENT_ERROR + "NumberOutOfRange: step argument to range() cannot be zero"),
        ("range(1.5, 3)", ARGUMENT_ERROR + "InvalidArgumentType: range() start argument must be an integer, got Float"),
        ("range(null, 'a')", ARGUMENT_ERROR
         + "InvalidArgumentType: range() end argument must be an integer, got String"),
    ],
)
def test_range_errors(db: quillmere.Database, expr: str, text: str) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        db.query(f"RETURN {expr} AS v", {"min": INT64_MIN, "max": INT64_MAX})
    assert str(info.value) == text
