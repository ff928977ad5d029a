"""Aggregation from Python: the value and type of each aggregate function, its errors, and grouping (keys by
value equality in first-appearance order, aggregates over no rows, a node key returned as a node)."""

import math

import pytest

import quillmere


@pytest.mark.parametrize(
    ("values", "call", "want"),
    [
        ("[1, 2.5]", "sum(x)", 3.5),
        ("[1, 2]", "sum(x)", 3),
        ("[]", "sum(x)", 0),
        ("[9223372036854775807, 1, 0.5]", "sum(x)", 9223372036854775808.5),
        ("[1, 2]", "avg(x)", 1.5),
        ("['a', null]", "avg(x)", None),
        ("[3, 'a', null]", "min(x)", "a"),
        ("[1, 1.0]", "max(x)", 1),
        ("[1, 1, null, 2]", "count(DISTINCT x)", 2),
        ("[null, null]", "count(x)", 0),
        ("[1, 1.0, 1]", "collect(DISTINCT x)", [1, 1.0]),
        ("[2, 4]", "stDev(x)", math.sqrt(2)),
        ("[7]", "stDev(x)", 0.0),
        ("[7]", "stDevP(x)", 0.0),
        ("range(1, 6)", "percentileDisc(x, 0.5)", 4.0),
        ("[10, 20, 30]", "percentileCont(x, 0.4)", 18.0),
        ("[10, 20, 30]", "percentileCont(x, 1)", 30.0),
    ],
)
def test_aggregate_values(db: quillmere.Database, values: str, call: str, want: object) -> None:
    rows = db.query(f"UNWIND {values} AS x RETURN {call} AS v")
    assert len(rows) == 1
    got = rows[0]["v"]
    assert got == want
    assert type(got) is type(want)
    if isinstance(want, list):
        assert [type(item) for item in got] == [type(item) for item in want]


@pytest.mark.parametrize(
    ("query", "text"),
    [
        (
            "UNWIND [1, 2] AS x RETURN percentileCont(x, 1.5) AS v",
            "ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got 1.5",
        ),
        (
            "UNWIND [1, 2] AS x RETURN percentileDisc(x, '0.5') AS v",
            'ArgumentError(NumberOutOfRange) at runtime: expected number but got String("0.5")',
        ),
        (
            "UNWIND [9223372036854775807, 1] AS x RETURN sum(x) AS v",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1",
        ),
        # A grouping key that fails is the query's error, as it is without aggregation.
        (
            "UNWIND [1, 'a'] AS x RETURN x + 1 AS k, count(*) AS c",
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to String and Integer",
        ),
        (
            "UNWIND [1, 'a'] AS x WITH x + 1 AS k, count(*) AS c RETURN k, c",
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to String and Integer",
        ),
        (
            "UNWIND [1, 9223372036854775807] AS x RETURN x + 1 AS k, count(*) AS c",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1",
        ),
    ],
)
def test_aggregate_errors(db: quillmere.Database, query: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query(query)
    assert str(info.value) == text


def test_count_fails_with_its_argument(db: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError) as counted:
        db.query("UNWIND [1, 'a'] AS x RETURN count(1 - x) AS v")
    with pytest.raises(quillmere.QuillbaseError) as summed:
        db.query("UNWIND [1, 'a'] AS x RETURN sum(1 - x) AS v")
    assert str(counted.value) == str(summed.value)


@pytest.mark.parametrize(
    ("query", "want"),
    [
        ("MATCH (n:Nope) RETURN count(*) AS c", [{"c": 0}]),
        ("MATCH (n:Nope) RETURN n.k AS k, count(*) AS c", []),
        ("UNWIND [1, 1.0, 1] AS k RETURN k, count(*) AS c", [{"k": 1, "c": 2}, {"k": 1.0, "c": 1}]),
        ("UNWIND ['b', 'a', 'b'] AS k RETURN k, collect(k) AS l", [{"k": "b", "l": ["b", "b"]}, {"k": "a", "l": ["a"]}]),
    ],
)
def test_grouping(db: quillmere.Database, query: str, want: list[dict[str, object]]) -> None:
    rows = db.query(query)
    assert rows == want
    assert [type(row.get("k")) for row in rows] == [type(row.get("k")) for row in want]


def test_node_key_returns_the_node(db: quillmere.Database) -> None:
    db.execute("CREATE (:Person {name: 'Ann'}), (:Person {name: 'Bob'})")
    rows = db.query("MATCH (n:Person) RETURN n, count(*) AS c")
    assert [row["c"] for row in rows] == [1, 1]
    assert sorted(row["n"]["name"] for row in rows) == ["Ann", "Bob"]
    assert [row["n"]["__labels"] for row in rows] == [["Person"], ["Person"]]
    # Through WITH the node's properties stay readable after grouping.
    carried = db.query("MATCH (n:Person) WITH n, count(*) AS c RETURN n.name AS name, c")
    assert sorted((row["name"], row["c"]) for row in carried) == [("Ann", 1), ("Bob", 1)]
