"""The row cap of 100000 rows as both engines apply it: to the rows a statement returns, never to the rows it only
passes between its steps (a cross product it counts, a scan it sorts)."""

import re

import pytest

import quillmere


def fill(db: quillmere.Database, label: str, count: int) -> None:
    assert db.execute(f"UNWIND range(1, {count}) AS i CREATE (:{label} {{k: i}})") == []


@pytest.mark.parametrize(("count", "outcome"), [(316, 99856), (317, 100489)], ids=["under", "over"])
def test_counted_cross_product_is_not_capped(db: quillmere.Database, count: int, outcome: int) -> None:
    fill(db, "N", count)
    assert db.query("MATCH (a:N), (b:N) RETURN count(*) AS c") == [{"c": outcome}]


def test_returned_rows_are_capped_on_both_engines(db: quillmere.Database) -> None:
    fill(db, "M", 100001)
    for query in ("MATCH (n:M) RETURN n", "MATCH (n:M) RETURN n.k AS k"):
        with pytest.raises(quillmere.ParseError, match="^" + re.escape(
            "ConstraintViolation(Other) at runtime: result set exceeded maximum of 100000 rows"
        )):
            db.query(query)
    assert db.query("MATCH (n:M) RETURN n.k AS k ORDER BY k DESC LIMIT 1") == [{"k": 100001}]
    assert len(db.query("MATCH (n:M) WHERE n.k > 1 RETURN n.k AS k")) == 100000


@pytest.mark.parametrize(
    ("query", "outcome"),
    [
        ("UNWIND [1] AS x RETURN x.name AS v", "TypeError(InvalidArgumentType) at runtime: property access on Integer"),
        ("UNWIND ['s'] AS x RETURN x.k AS v", "TypeError(InvalidArgumentType) at runtime: property access on String"),
        ("UNWIND [1] AS x RETURN CASE WHEN false THEN x.name END AS v", [{"v": None}]),
        ("UNWIND [date('2024-07-05')] AS d RETURN d.year AS v", [{"v": 2024}]),
        (
            "UNWIND [duration('PT9223372036854775807S')] AS d RETURN d.milliseconds AS v",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: duration.milliseconds",
        ),
        ("UNWIND [{a: null, b: 1}] AS m RETURN m.a AS a, m.b AS b, m.c AS c", [{"a": None, "b": 1, "c": None}]),
    ],
)
def test_property_of_an_unwound_value_reads_the_value(
    db: quillmere.Database, query: str, outcome: list[dict[str, object]] | str
) -> None:
    """An unwound scalar has no properties (an error, as a bound integer gives), a date its accessors, a map its
    entries; nothing reads as null for want of a column."""
    if isinstance(outcome, str):
        with pytest.raises(quillmere.ParseError, match=re.escape(outcome)):
            db.query(query)
    else:
        assert db.query(query) == outcome
