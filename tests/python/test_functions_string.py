"""String functions from Python: full case mapping, Unicode white space, slices counted in characters, replace
and split with empty needles, on literals, parameters and the Ann (age 30) -[:KNOWS {since: 2020}]-> Bob fixture."""

from typing import Any

import pytest

import quillmere

PEOPLE = "CREATE (:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob', age: 25})"
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    db.execute(PEOPLE)
    return db


def value_of(db: quillmere.Database, expr: str, params: dict[str, Any] | None = None) -> Any:
    [row] = db.query(f"RETURN {expr} AS v", params)
    return row["v"]


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("toUpper('straße')", "STRASSE"),
        ("toLower('ÀB')", "àb"),
        ("toLower('ΌΣΟΣ')", "όσος"),
        ("toLower('İ')", "i\u0307"),
        ("TOUPPER('x')", "X"),
        ("toLower(1)", None),
        ("toUpper(null)", None),
        ("trim(' \\t a b \\n')", "a b"),
        ("ltrim('  a  ')", "a  "),
        ("rtrim('  a  ')", "  a"),
        ("lTrim(' x')", "x"),
        ("trim('\u00a0a\u3000')", "a"),
        ("trim('\u200ba')", "\u200ba"),
        ("size('héllo')", 6),
        ("reverse('añb')", "bña"),
        ("left('héllo', 2)", "hé"),
        ("right('héllo', 3)", "llo"),
        ("left('abc', -1)", ""),
        ("right('abc', 10)", "abc"),
        ("left('abc', null)", None),
        ("left('abc', 1.0)", None),
        ("substring('hello', 1, 3)", "ell"),
        ("substring('hello', 1)", "ello"),
        ("substring('hello', 1, null)", "ello"),
        ("substring('hello', -2, 2)", "he"),
        ("substring('hello', 10)", ""),
        ("substring('hello', 1, -1)", ""),
        ("substring('a😀b', 1, 1)", "😀"),
        ("substring(null, 1)", None),
        ("substring('hello', null)", None),
        ("replace('aaa', 'aa', 'b')", "ba"),
        ("replace('abc', '', '-')", "-a-b-c-"),
        ("replace('', '', 'x')", "x"),
        ("replace('abc', 'b', null)", None),
        ("split('a,b,,c,', ',')", ["a", "b", "", "c", ""]),
        ("split('abc', '')", ["", "a", "b", "c", ""]),
        ("split('abc', 'x')", ["abc"]),
        ("split('', ',')", [""]),
        ("split('a', null)", None),
        # Validation refuses these at the top level for too few arguments; inside a list they run and give null.
        ("[left('abc')]", [None]),
        ("[right('abc')]", [None]),
        ("[replace('abc', 'a')]", [None]),
        ("[split('abc')]", [None]),
        ("[substring('abc')]", [None]),
    ],
)
def test_values(db: quillmere.Database, expr: str, want: Any) -> None:
    assert value_of(db, expr) == want


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("left('héllo', $max)", "héllo"),
        ("left('héllo', $min)", ""),
        ("right('héllo', $max)", "héllo"),
        ("right('héllo', $min)", ""),
        ("substring('héllo', $max)", ""),
        ("substring('héllo', $min, $max)", "héllo"),
        ("substring('héllo', 1, $min)", ""),
    ],
)
def test_positions_at_the_int64_extremes(db: quillmere.Database, expr: str, want: str) -> None:
    assert value_of(db, expr, {"max": INT64_MAX, "min": INT64_MIN}) == want


def test_an_argument_error_ends_the_call(db: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query("WITH 5 AS x RETURN left(null, x.name) AS v")
    assert str(info.value) == "TypeError(InvalidArgumentType) at runtime: property access on Integer"
    # Arguments past those a function reads are never evaluated.
    assert db.query("WITH 5 AS x RETURN [toUpper('a', x.name)] AS v") == [{"v": ["A"]}]


def test_functions_over_stored_values(people: quillmere.Database) -> None:
    rows = people.query(
        "MATCH (a:Person {name: 'Ann'})-[:KNOWS]->(b) "
        "RETURN toUpper(a.name) AS u, left(b.name, 2) AS l, split(a.name + ',' + b.name, ',') AS s, "
        "replace(b.name, 'o', '0') AS r, substring(a.name, 1) AS t"
    )
    assert rows == [{"u": "ANN", "l": "Bo", "s": ["Ann", "Bob"], "r": "B0b", "t": "nn"}]


def test_mebibyte_texts(db: quillmere.Database) -> None:
    unit = "aß ñ,😀\u00a0"
    big = unit * ((1 << 20) // len(unit.encode()))
    params = {"big": big, "spaces": " " * (1 << 20)}
    assert value_of(db, "toUpper($big)", params) == big.upper()
    assert value_of(db, "toLower($big)", params) == big.lower()
    assert value_of(db, "trim($big)", params) == big.rstrip("\u00a0")
    assert value_of(db, "rtrim($spaces)", params) == ""
    assert value_of(db, "left($big, 100000)", params) == big[:100000]
    assert value_of(db, "right($big, 100000)", params) == big[-100000:]
    assert value_of(db, "substring($big, 100000, 7)", params) == big[100000:100007]
    assert value_of(db, "replace($big, ',', ';;')", params) == big.replace(",", ";;")
    assert value_of(db, "split($big, ',')", params) == big.split(",")
    assert value_of(db, "split($big, '')", params) == ["", *big, ""]
