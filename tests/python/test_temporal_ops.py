"""Temporal arithmetic, accessors and comparisons from Python: dates, times and durations with + and -, the
property-style accessors, and the errors at the calendar's end and the 64-bit limits. Temporal values come back
as their text forms."""

from typing import Any

import pytest

import quillmere


def value_of(db: quillmere.Database, expr: str, params: dict[str, Any] | None = None) -> Any:
    [row] = db.query(f"RETURN {expr} AS v", params)
    return row["v"]


def test_arithmetic_and_accessors_in_one_row(db: quillmere.Database) -> None:
    rows = db.query(
        "RETURN date('2024-01-31') + duration('P1M') AS a, date('2023-01-31') + duration('P1M') AS b, "
        "date('2024-01-01') + duration('PT23H') AS c, date('2024-01-01') + duration('PT36H') AS d, "
        "localtime('23:30') + duration('PT1H') AS e, duration('PT90M').minutes AS f, "
        "duration('PT90M').minutesOfHour AS g, date('2024-12-30').week AS h, date('2024-12-30').weekYear AS i, "
        "datetime('1970-01-01T01:00+01:00').epochSeconds AS j, datetime('1970-01-01T01:00+01:00').timezone AS k, "
        "duration('P1D') - duration('PT1H') AS l"
    )
    assert rows == [
        {
            "a": "2024-02-29",
            "b": "2023-02-28",
            "c": "2024-01-01",
            "d": "2024-01-02",
            "e": "00:30",
            "f": 90,
            "g": 30,
            "h": 1,
            "i": 2025,
            "j": 0,
            "k": "+01:00",
            "l": "P1DT-1H",
        }
    ]


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("time('23:30+02:00') + duration('P1DT1H')", "00:30+02:00"),
        ("duration('P1DT1H') + time('23:30+02:00')", "00:30+02:00"),
        ("localdatetime('2024-01-01T23:30') + duration('PT1H')", "2024-01-02T00:30"),
        ("date('2024-03-31') - duration('P1M')", "2024-02-29"),
        ("date('2024-03-01') - duration('PT1S')", "2024-03-01"),
        ("localtime('00:00') - duration('PT0.000000001S')", "23:59:59.999999999"),
        ("datetime('2024-03-30T12:00[Europe/Berlin]') + duration('P1D')", "2024-03-31T12:00+01:00[Europe/Berlin]"),
        ("duration('PT1.5S') + duration('PT-2S')", "PT-0.5S"),
        ("duration('P1Y') - duration('P13M')", "P-1M"),
        ("date('2024-01-31') + null", None),
        ("null - duration('P1D')", None),
    ],
)
def test_arithmetic(db: quillmere.Database, expr: str, want: Any) -> None:
    assert value_of(db, expr) == want


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("duration({months: 14}).years", 1),
        ("duration({months: 14}).monthsOfYear", 2),
        ("duration({months: 14}).quarters", 4),
        ("duration({months: 14}).quartersOfYear", 0),
        ("duration({months: 14}).monthsOfQuarter", 2),
        ("duration({months: -14}).years", -1),
        ("duration({months: -14}).monthsOfYear", -2),
        ("duration('PT90M').hours", 1),
        ("duration('PT-90M').minutesOfHour", -30),
        ("duration('PT1.5S').milliseconds", 1500),
        ("time('12:34:56.789+01:00').millisecond", 789),
        ("time('12:34:56.789+01:00').hour", 12),
        ("time('12:34:56.789+01:00').offsetMinutes", 60),
        ("time('12:34:56.789+01:00').offset", "+01:00"),
        ("date('2024-05-15').dayOfQuarter", 45),
        ("date('2024-12-30').dayOfWeek", 1),
        ("datetime('2024-07-01T10:30[Europe/Berlin]').timezone", "Europe/Berlin"),
        ("datetime('2024-07-01T10:30[Europe/Berlin]').offset", "+02:00"),
        ("datetime('1969-12-31T23:59:59.9995Z').epochSeconds", -1),
        ("datetime('1969-12-31T23:59:59.9995Z').epochMillis", -1),
        ("localdatetime('2024-03-05T10:35').minute", 35),
        ("date('2024-05-15').Year", None),
        ("localtime('10:00').timezone", None),
    ],
)
def test_accessors(db: quillmere.Database, expr: str, want: Any) -> None:
    assert value_of(db, expr) == want


def test_accessors_on_bound_values(db: quillmere.Database) -> None:
    rows = db.query("WITH date('2024-05-15') AS d, duration('PT90M') AS span RETURN d.quarter AS q, span.minutes AS m")
    assert rows == [{"q": 2, "m": 90}]


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("time('12:00+01:00') = time('11:00Z')", False),
        ("time('12:00+01:00') < time('11:00Z')", False),
        ("datetime('2020-01-01T12:00+01:00') = datetime('2020-01-01T11:00Z')", False),
        ("datetime('2020-01-01T12:00+01:00') <= datetime('2020-01-01T11:00Z')", True),
        ("datetime('2020-01-01T12:00+01:00') >= datetime('2020-01-01T11:00Z')", True),
    ],
)
def test_comparisons(db: quillmere.Database, expr: str, want: bool) -> None:
    assert value_of(db, expr) is want


OUT_OF_RANGE = "ArithmeticError(NumberOutOfRange) at runtime: temporal arithmetic result out of range: "
MONTHS = (
    "ArithmeticError(NumberOutOfRange) at runtime: duration months component `{}` is out of range "
    "(must fit in i32 to apply to a date/datetime)"
)


@pytest.mark.parametrize(
    ("expr", "text"),
    [
        (
            "date('2024-01-02') - date('2024-01-01')",
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Date and Date",
        ),
        (
            "duration('P1D') - date('2024-01-01')",
            "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Duration and Date",
        ),
        (
            "date({year: 262142, month: 12, day: 15}) + duration('P1M')",
            OUT_OF_RANGE + "262142-12-15 + P1M",
        ),
        (
            "localdatetime({year: -262143, month: 1, day: 1}) - duration('PT1S')",
            OUT_OF_RANGE + "-262143-01-01T00:00 - PT1S",
        ),
        ("date('2024-01-01') + duration({months: 2147483648})", MONTHS.format(2147483648)),
        ("date('2024-01-01') - duration({months: 2147483648})", MONTHS.format(-2147483648)),
        (
            "duration('PT2562047788015215H30M7S') + duration('PT1S')",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: PT2562047788015215H30M7S + PT1S",
        ),
        (
            "duration('PT2562047788015215H30M7S').milliseconds",
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: duration.milliseconds",
        ),
    ],
)
def test_errors(db: quillmere.Database, expr: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query(f"RETURN {expr} AS v")
    assert str(info.value) == text
