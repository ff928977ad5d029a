"""ORDER BY and DISTINCT from Python: the one order of values (nulls last, ranks across kinds, temporal
instants), stable ties, failing keys as the query's error, DISTINCT by value equality, and ORDER BY over
aggregates and aliases."""

from collections.abc import Callable

import pytest

import quillmere


def column(database: quillmere.Database, query: str, name: str) -> list[object]:
    return [row[name] for row in database.query(query)]


@pytest.mark.parametrize(
    ("query", "want"),
    [
        ("UNWIND [2, null, 1] AS x RETURN x ORDER BY x", [1, 2, None]),
        ("UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC", [None, 2, 1]),
        ("UNWIND ['b', 'B', 'a'] AS x RETURN x ORDER BY x", ["B", "a", "b"]),
        ("UNWIND [[1, 3, 0], [1, 2], [1, 3]] AS x RETURN x ORDER BY x", [[1, 2], [1, 3], [1, 3, 0]]),
        ("UNWIND [[1], ['a']] AS x RETURN x ORDER BY x", [["a"], [1]]),
        ("UNWIND [[1], 'a', true, 1, 1.0] AS x RETURN x ORDER BY x", [[1], "a", True, 1, 1.0]),
        ("UNWIND [1.0, true, 1, 'a', [1]] AS x RETURN x ORDER BY x", [[1], "a", True, 1.0, 1]),
        ("UNWIND [1, 0.0 / 0.0, -1.5] AS x RETURN x ORDER BY x", [-1.5, 1, "nan"]),
        ("UNWIND [1, 0.0 / 0.0, -1.5] AS x RETURN x ORDER BY x DESC", ["nan", 1, -1.5]),
        ("UNWIND [{a: 2}, null, {a: 1}] AS x RETURN x ORDER BY x", [{"a": 2}, {"a": 1}, None]),
        # Null keys (a division by zero) sort last and keep their input order.
        ("UNWIND [4, 0, 2, null] AS x RETURN x ORDER BY 8 / x", [4, 2, 0, None]),
    ],
)
def test_order_by_values(db: quillmere.Database, query: str, want: list[object]) -> None:
    got = column(db, query, "x")
    assert len(got) == len(want)
    for have, expected in zip(got, want):
        if expected == "nan":
            assert isinstance(have, float) and have != have
        else:
            assert have == expected and type(have) is type(expected)


# A sort key that fails is the query's error, as the same expression is in a projection, whatever the row count.
@pytest.mark.parametrize(
    ("query", "text"),
    [
        (
            "UNWIND [4, 'x', 2, 'y'] AS x RETURN x ORDER BY 8 / x",
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String",
        ),
        (
            "UNWIND ['x'] AS x RETURN x ORDER BY 8 / x",
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String",
        ),
        (
            "UNWIND [1, 9223372036854775807] AS x WITH x ORDER BY x + 1 RETURN x",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1",
        ),
    ],
)
def test_a_failing_sort_key_fails_the_query(db: quillmere.Database, query: str, text: str) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        db.query(query)
    assert str(info.value) == text


# `want` lists the positions of the input values in sorted order.
@pytest.mark.parametrize(
    ("values", "order", "want"),
    [
        ("[duration('P1M'), duration('P40D')]", "", [1, 0]),
        ("[time('12:00+01:00'), time('11:00Z')]", "", [0, 1]),
        ("[time('11:00Z'), time('12:00+01:00')]", "DESC", [0, 1]),
        ("[time('00:30+01:00'), time('23:00Z')]", "", [1, 0]),
        ("[datetime('2020-01-01T01:00+01:00'), datetime('2020-01-01T00:30Z')]", "", [0, 1]),
        ("[datetime('2020-01-02T00:30+02:00'), datetime('2020-01-01T23:00Z')]", "", [0, 1]),
        ("[localdatetime('2020-01-02T00:00'), localdatetime('2020-01-01T23:59:59.5')]", "", [1, 0]),
        ("[date('2020-02-01'), date('2019-12-31'), date('2020-01-31')]", "", [1, 2, 0]),
    ],
)
def test_order_by_temporal_values(db: quillmere.Database, values: str, order: str, want: list[int]) -> None:
    query = f"WITH {values} AS l UNWIND range(0, size(l) - 1) AS i RETURN i ORDER BY l[i] {order}"
    assert column(db, query, "i") == want


# A leap second (23:59:60.5, a fraction of 1.5 s on second 59) beside the first moments of the next second, in
# each kind that can hold one, in the order `<` gives them. Counting the fraction into one number of nanoseconds
# would put 23:59:60.5 on 00:00:00.5 of the next day and after 00:00:00.2.
LEAP_SECONDS = {
    "datetime": (
        "[datetime({year: 2016, month: 12, day: 31, hour: 23, minute: 59, second: 59, millisecond: 1500, "
        "timezone: 'Z'}), datetime('2017-01-01T00:00:00.2Z'), datetime('2017-01-01T00:00:00.5Z')]",
        ["2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.2Z", "2017-01-01T00:00:00.5Z"],
    ),
    "localdatetime": (
        "[localdatetime({year: 2016, month: 12, day: 31, hour: 23, minute: 59, second: 59, millisecond: 1500}), "
        "localdatetime('2017-01-01T00:00:00.2'), localdatetime('2017-01-01T00:00:00.5')]",
        ["2016-12-31T23:59:60.5", "2017-01-01T00:00:00.2", "2017-01-01T00:00:00.5"],
    ),
    "time": (
        "[time({hour: 23, minute: 59, second: 59, millisecond: 1500, timezone: 'Z'}), time('00:00:00.2Z'), "
        "time('00:00:00.5Z')]",
        ["00:00:00.2Z", "00:00:00.5Z", "23:59:60.5Z"],
    ),
    "localtime": (
        "[localtime({hour: 23, minute: 59, second: 59, millisecond: 1500}), localtime('00:00:00.2'), "
        "localtime('00:00:00.5')]",
        ["00:00:00.2", "00:00:00.5", "23:59:60.5"],
    ),
}


# Each statement over `{values}` and what it gives for the values in ascending order. Doubled input makes the
# groups and DISTINCT meet each value twice; they keep the order of first appearance, which ORDER BY set.
@pytest.mark.parametrize(
    ("statement", "want"),
    [
        ("UNWIND {values} AS t RETURN toString(t) AS s ORDER BY t", lambda asc: asc),
        ("UNWIND {values} AS t RETURN toString(t) AS s ORDER BY t DESC", lambda asc: asc[::-1]),
        ("UNWIND {values} AS t RETURN toString(t) AS s ORDER BY t LIMIT 1", lambda asc: asc[:1]),
        ("UNWIND {values} AS t RETURN toString(t) AS s ORDER BY t DESC LIMIT 1", lambda asc: asc[-1:]),
        ("UNWIND {values} AS t RETURN toString(min(t)) AS s", lambda asc: asc[:1]),
        ("UNWIND {values} AS t RETURN toString(max(t)) AS s", lambda asc: asc[-1:]),
        ("UNWIND {values} AS t WITH t ORDER BY t RETURN collect(toString(t)) AS s", lambda asc: [asc]),
        ("UNWIND {values} + {values} AS t WITH t ORDER BY t RETURN DISTINCT toString(t) AS s", lambda asc: asc),
        (
            "UNWIND {values} + {values} AS t WITH t ORDER BY t WITH t, count(*) AS c RETURN toString(t) + toString(c) AS s",
            lambda asc: [f"{text}2" for text in asc],
        ),
    ],
    ids=["asc", "desc", "first", "last", "min", "max", "collect", "distinct", "group"],
)
def test_a_leap_second_sorts_as_less_than_orders_it(db: quillmere.Database, statement: str,
                                                   want: Callable[[list[str]], list[object]]) -> None:
    for kind, (values, ascending) in LEAP_SECONDS.items():
        ordered_by_less = column(db, f"WITH {values} AS l UNWIND l AS t WITH t ORDER BY size([u IN l WHERE u < t]) "
                                     "RETURN toString(t) AS s", "s")
        assert ordered_by_less == ascending, kind
        assert column(db, statement.replace("{values}", values), "s") == want(ascending), kind


@pytest.mark.parametrize(
    ("query", "want"),
    [
        ("UNWIND [1, 1.0, 1] AS x RETURN DISTINCT x", [1, 1.0]),
        ("UNWIND [1, 1.0, 1] AS x WITH DISTINCT x RETURN x", [1, 1.0]),
        ("UNWIND [null, [1], null, [1], [1.0]] AS x RETURN DISTINCT x", [None, [1], [1.0]]),
    ],
)
def test_distinct_by_value_equality(db: quillmere.Database, query: str, want: list[object]) -> None:
    got = column(db, query, "x")
    assert got == want
    assert [type(item) for item in got] == [type(item) for item in want]


def test_distinct_keeps_nodes_alike_but_for_their_id(db: quillmere.Database) -> None:
    db.execute("CREATE (:Twin {k: 1}), (:Twin {k: 1})")
    nodes = db.query("MATCH (n:Twin) RETURN DISTINCT n")
    assert len(nodes) == 2 and nodes[0]["n"]["__id"] != nodes[1]["n"]["__id"]
    assert db.query("MATCH (n:Twin) RETURN DISTINCT n.k AS k") == [{"k": 1}]
    assert len(db.query("MATCH (n:Twin) WITH DISTINCT n RETURN n.k AS k")) == 2


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    for created in ("CREATE (:Person {name: 'Bob', age: 25})", "CREATE (:Person {name: 'Ann', age: 30})",
                    "CREATE (:Person {name: 'Cy'})"):
        db.execute(created)
    return db


@pytest.mark.parametrize(
    ("query", "want"),
    [
        (
            "UNWIND [3, 1, 2, 1] AS x WITH x AS k, count(*) AS c ORDER BY k RETURN k, c",
            [{"k": 1, "c": 2}, {"k": 2, "c": 1}, {"k": 3, "c": 1}],
        ),
        (
            "MATCH (n:Person) RETURN toUpper(n.name) AS u, count(*) AS c ORDER BY u",
            [{"u": "ANN", "c": 1}, {"u": "BOB", "c": 1}, {"u": "CY", "c": 1}],
        ),
        (
            "MATCH (n:Person) RETURN n.name AS name, n.age AS a ORDER BY a IS NULL DESC, name",
            [{"name": "Cy", "a": None}, {"name": "Ann", "a": 30}, {"name": "Bob", "a": 25}],
        ),
        (
            "UNWIND [1, 2, 2] AS x RETURN x, count(*) AS c ORDER BY count(*) DESC",
            [{"x": 2, "c": 2}, {"x": 1, "c": 1}],
        ),
        ("UNWIND [3, 1, 2] AS x RETURN x * 2 AS y ORDER BY x", [{"y": 2}, {"y": 4}, {"y": 6}]),
        ("MATCH (n:Person) RETURN collect(n.name)[0] AS f", [{"f": "Bob"}]),
        # The WHERE filters what the LIMIT kept: Cy, whose missing age sorts first.
        ("MATCH (n:Person) WITH n ORDER BY n.age DESC LIMIT 1 WHERE n.age > 10 RETURN n.name", []),
    ],
)
def test_order_by_over_aliases_and_aggregates(people: quillmere.Database, query: str,
                                              want: list[dict[str, object]]) -> None:
    assert people.query(query) == want


def test_order_by_a_node_alias_orders_by_its_property(people: quillmere.Database) -> None:
    rows = people.query("MATCH (n:Person) RETURN n AS m ORDER BY m.name")
    assert [row["m"]["name"] for row in rows] == ["Ann", "Bob", "Cy"]
