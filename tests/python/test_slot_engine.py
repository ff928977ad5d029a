"""Row caps as the two engines apply them: bare-variable results (which the interpreter runs) and cross products
(on either engine) keep the cap of 100000 rows; the streaming engine's own scans and projections count nothing."""

import re

import pytest

import quillmere


def fill(db: quillmere.Database, label: str, count: int) -> None:
    assert db.execute(f"UNWIND range(1, {count}) AS i CREATE (:{label} {{k: i}})") == []


@pytest.mark.parametrize(
    ("count", "outcome"),
    [
        (316, 99856),
        (317, "ConstraintViolation(Other) at runtime: cross product exceeded maximum of 100000 rows"),
    ],
    ids=["under", "over"],
)
def test_cross_product_keeps_its_cap(db: quillmere.Database, count: int, outcome: int | str) -> None:
    fill(db, "N", count)
    query = "MATCH (a:N), (b:N) RETURN count(*) AS c"
    if isinstance(outcome, str):
        with pytest.raises(quillmere.ParseError, match=re.escape(outcome)):
            db.query(query)
    else:
        assert db.query(query) == [{"c": outcome}]


def test_streamed_scan_is_not_capped_while_entity_results_are(db: quillmere.Database) -> None:
    fill(db, "M", 100001)
    with pytest.raises(quillmere.ParseError, match="result set exceeded maximum of 100000 rows"):
        db.query("MATCH (n:M) RETURN n")
    rows = db.query("MATCH (n:M) RETURN n.k AS k")
    assert len(rows) == 100001
    assert rows[0] == {"k": 1}
    assert rows[-1] == {"k": 100001}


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
