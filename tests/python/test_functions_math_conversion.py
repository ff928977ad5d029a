"""Math and conversion functions as a caller sees them: values with their Python types, signed zeros, the
errors' texts, and the functions applied to a stored graph."""

import math
from typing import Any

import pytest

import quillmere

PEOPLE = "CREATE (:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob', age: 25})"
INT64_MAX = 9223372036854775807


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
        ("round(2.5)", 3.0),
        ("round(-2.5)", -3.0),
        ("round(0.49999999999999994)", 0.0),
        ("round(2.567, 2)", 2.57),
        ("round(2.675, 2)", 2.68),
        ("round(1250, -2)", 1300.0),
        ("round(2.567, 20)", 2.567),
        ("round(2.567, null)", None),
        ("round(2.567, 2.0)", None),
        ("sign(0.0)", 1),
        ("sign(0)", 0),
        ("sign(-2.5)", -1),
        ("ceil(3)", 3.0),
        ("floor(-1.2)", -2.0),
        ("abs(-5)", 5),
        ("sqrt(4)", 2.0),
        ("exp(0)", 1.0),
        ("log(0)", -math.inf),
        ("e()", 2.718281828459045),
        ("pi()", 3.141592653589793),
        ("abs('x')", None),
        ("toString(3.0)", "3.0"),
        ("toString(1e20)", "100000000000000000000.0"),
        ("toString(1e-7)", "0.0000001"),
        ("toString(-12)", "-12"),
        ("toString(true)", "true"),
        ("toInteger('1e3')", 1000),
        ("toInteger('-3.9')", -3),
        ("toInteger(' 42')", None),
        ("toInteger('9223372036854775808')", INT64_MAX),
        ("toInteger('inf')", INT64_MAX),
        ("toInteger(2.9)", 2),
        ("toBoolean('TRUE')", True),
        ("toBoolean(' true')", None),
        ("toFloat('.5')", 0.5),
        ("toFloat('abc')", None),
        ("toFloat(1)", 1.0),
        # validation counts no arguments inside a list; a missing argument reads as null
        ("[abs()]", [None]),
        ("[round()]", [None]),
        ("[toString()]", [None]),
    ],
)
def test_values(db: quillmere.Database, expr: str, want: Any) -> None:
    got = value_of(db, expr)
    assert got == want
    assert type(got) is type(want)


def test_signed_zero_and_nan(db: quillmere.Database) -> None:
    params = {"nz": -0.0}
    assert value_of(db, "sign($nz)", params) == -1
    assert value_of(db, "toString($nz)", params) == "-0.0"
    assert math.copysign(1.0, value_of(db, "abs($nz)", params)) == 1.0
    assert math.copysign(1.0, value_of(db, "round($nz, 2)", params)) == -1.0
    assert math.isnan(value_of(db, "sqrt(-1)"))
    assert value_of(db, "toString(0.0 / 0.0)") == "NaN"


def test_rand_draws_varied_values_in_the_unit_interval(db: quillmere.Database) -> None:
    draws = [row["r"] for row in db.query("UNWIND range(1, 200) AS i RETURN rand() AS r")]
    assert all(isinstance(r, float) and 0.0 <= r < 1.0 for r in draws)
    assert len(set(draws)) == 200
    assert 40 < sum(r < 0.5 for r in draws) < 160


@pytest.mark.parametrize(
    ("expr", "text"),
    [
        (
            "abs(-9223372036854775807 - 1)",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: abs(-9223372036854775808)",
        ),
        ("sqrt('x')", "TypeError(Other) at runtime: sqrt(): invalid argument type String"),
        ("round(2.5, sqrt('x'))", "TypeError(Other) at runtime: sqrt(): invalid argument type String"),
        ("toBoolean(1)", "TypeError(Other) at runtime: toBoolean(): invalid argument type Integer"),
        ("toFloat(true)", "TypeError(Other) at runtime: toFloat(): invalid argument type Boolean"),
        ("toString([1])", "TypeError(Other) at runtime: toString(): invalid argument type List"),
        ("toInteger({a: 1})", "TypeError(Other) at runtime: toInteger(): invalid argument type Map"),
    ],
)
def test_errors(db: quillmere.Database, expr: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query(f"RETURN {expr} AS v")
    assert type(info.value) is quillmere.ParseError
    assert str(info.value) == text


def test_functions_over_stored_values(people: quillmere.Database) -> None:
    rows = people.query(
        "MATCH (a:Person {name: 'Ann'})-[r:KNOWS]->(b) "
        "RETURN toString(r.since) AS s, toFloat(b.age) AS f, round(a.age / 7.0, 2) AS q, sign(b.age - a.age) AS d"
    )
    assert rows == [{"s": "2020", "f": 25.0, "q": 4.29, "d": -1}]
