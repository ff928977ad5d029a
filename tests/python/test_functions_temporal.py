"""Temporal and duration functions from Python: the constructors and their suffixed forms, the epoch constructors,
the duration functions and the truncations with their zones, and the current instant the constructors give without
a value. Temporal values come back as their text forms."""

import time
from typing import Any

import pytest

import quillmere


def value_of(db: quillmere.Database, expr: str, params: dict[str, Any] | None = None) -> Any:
    [row] = db.query(f"RETURN {expr} AS v", params)
    return row["v"]


@pytest.mark.parametrize(
    ("expr", "want"),
    [
        ("date('2024-03-05')", "2024-03-05"),
        ("date.statement('2024-03-05')", "2024-03-05"),
        ("DATE.REALTIME('2024-03-05')", "2024-03-05"),
        ("date.transaction({year: 2024, month: 3, day: 5})", "2024-03-05"),
        ("date(datetime('2024-03-05T10:00:00Z'))", "2024-03-05"),
        ("date(5)", None),
        ("date(null)", None),
        ("date(duration('P1D'))", None),
        ("localtime(true)", None),
        ("time(5)", None),
        ("duration(5)", None),
        ("localtime.realtime('10:35:12.5')", "10:35:12.5"),
        ("time('12:00+01:00')", "12:00+01:00"),
        ("localdatetime('2024-03-05T10:35')", "2024-03-05T10:35"),
        ("datetime('2024-07-01T12:00[Europe/Berlin]')", "2024-07-01T12:00+02:00[Europe/Berlin]"),
        ("duration({hours: 1, minutes: 30})", "PT1H30M"),
        ("datetime.fromepoch(0)", "1970-01-01T00:00Z"),
        ("datetime.fromEpoch(1, 500000000)", "1970-01-01T00:00:01.5Z"),
        ("datetime.fromepoch(0, null)", None),
        ("datetime.fromepoch('0')", None),
        ("datetime.fromEpochMillis(1000)", "1970-01-01T00:00:01Z"),
        ("datetime.fromepochmillis(-1)", "1969-12-31T23:59:59.999Z"),
        ("datetime.fromepochmillis(1.5)", None),
        ("duration.between(date('2024-01-01'), date('2024-03-05'))", "P2M4D"),
        ("duration.inMonths(date('2024-01-01'), date('2024-03-05'))", "P2M"),
        ("duration.inDays(date('2024-01-01'), date('2024-03-05'))", "P64D"),
        ("duration.inSeconds(localtime('10:00'), localtime('11:30'))", "PT1H30M"),
        ("duration.between(null, date('2024-01-01'))", None),
        ("duration.between(date('2024-01-01'))", None),
        ("date.truncate('month', date('2024-03-05'))", "2024-03-01"),
        ("date.truncate(1, toBoolean(1))", None),
        ("date.truncate('month')", None),
        ("localtime.truncate('hour', localtime('10:35'))", "10:00"),
        ("localdatetime.truncate('day', localdatetime('2024-03-05T10:35'))", "2024-03-05T00:00"),
        ("time.truncate('hour', time('10:35:00+02:00'))", "10:00+02:00"),
        ("time.truncate('hour', time('10:35:00+02:00'), {timezone: '+05:00'})", "10:00+05:00"),
        (
            "datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: 'Europe/Berlin'})",
            "2024-03-05T00:00+01:00[Europe/Berlin]",
        ),
        (
            "datetime.truncate('hour', localdatetime('2024-10-27T02:30'), {timezone: 'Europe/Berlin'})",
            "2024-10-27T02:00+02:00[Europe/Berlin]",
        ),
        ("datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: '-04:30'})", "2024-03-05T00:00-04:30"),
        ("datetime.truncate('day', localdatetime('2024-03-05T10:35'))", "2024-03-05T00:00Z"),
        ("datetime.truncate('year', datetime('2024-07-15T10:00[Europe/Berlin]'))", "2024-01-01T00:00+01:00[Europe/Berlin]"),
    ],
)
def test_values(db: quillmere.Database, expr: str, want: Any) -> None:
    assert value_of(db, expr) == want


ZONE = "SemanticError(Other) at semantic analysis: "


@pytest.mark.parametrize(
    ("expr", "text"),
    [
        (
            "datetime.truncate('hour', localdatetime('2024-03-31T02:30'), {timezone: 'Europe/Berlin'})",
            ZONE + "ambiguous or invalid datetime in timezone: Europe/Berlin",
        ),
        (
            "datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: 'europe/berlin'})",
            ZONE + "unknown timezone: europe/berlin",
        ),
        ("datetime.truncate('day', localdatetime('2024-03-05T10:35'), {timezone: ''})", ZONE + "unknown timezone: "),
        ("date.truncate('month', sqrt('x'))", "TypeError(Other) at runtime: sqrt(): invalid argument type String"),
    ],
)
def test_query_errors(db: quillmere.Database, expr: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query(f"RETURN {expr} AS v")
    assert type(info.value) is quillmere.ParseError
    assert str(info.value) == text


@pytest.mark.parametrize(
    ("expr", "text"),
    [
        ("date('2024-13-01')", "invalid date: 2024-13-01"),
        ("date.truncate('fortnight', date('2024-03-05'))", "unsupported truncation unit for date: fortnight"),
        ("time.truncate('hour', time('10:35+02:00'), {timezone: 'Europe/Paris'})", "invalid offset: Europe/Paris"),
        ("datetime.fromepoch(-9223372036854775807 - 1)", "datetime out of range"),
    ],
)
def test_library_errors_pass_unchanged(db: quillmere.Database, expr: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query(f"RETURN {expr} AS v")
    assert str(info.value).endswith(text)


def test_zone_per_row_from_parameters(db: quillmere.Database) -> None:
    rows = db.query(
        "UNWIND $zones AS z RETURN datetime.truncate('day', localdatetime('2024-07-05T10:35'), {timezone: z}) AS v",
        {"zones": ["Europe/Berlin", "America/New_York", "Z", "+05:30"]},
    )
    assert [row["v"] for row in rows] == [
        "2024-07-05T00:00+02:00[Europe/Berlin]",
        "2024-07-05T00:00-04:00[America/New_York]",
        "2024-07-05T00:00Z",
        "2024-07-05T00:00+05:30",
    ]


# The instant the DateTime a variable holds stands for, in nanoseconds since the epoch, as time.time_ns counts them.
def nanos_of(variable: str) -> str:
    return f"{variable}.epochSeconds * 1000000000 + {variable}.nanosecond"


@pytest.mark.parametrize(
    "expr",
    [
        "datetime()",
        "datetime.statement()",
        "datetime.transaction()",
        "datetime.realtime()",
        "datetime({timezone: 'Europe/Paris'})",
        "DateTime.Transaction({timezone: '-03:00'})",
    ],
)
def test_without_a_value_a_constructor_gives_the_current_instant(db: quillmere.Database, expr: str) -> None:
    before = time.time_ns()
    [row] = db.query(f"WITH {expr} AS v RETURN {nanos_of('v')} AS ns")
    after = time.time_ns()
    assert before <= row["ns"] <= after


def test_a_stamp_set_on_create_holds_the_current_instant(db: quillmere.Database) -> None:
    before = time.time_ns()
    db.execute("MERGE (d:Doc {id: 1}) ON CREATE SET d.created = datetime()")
    after = time.time_ns()
    [row] = db.query(f"MATCH (d:Doc) RETURN {nanos_of('d.created')} AS ns, d.created AS text")
    assert before <= row["ns"] <= after
    assert row["text"].endswith("Z") and not row["text"].startswith("0000")


def test_every_type_reads_the_same_instant_in_utc_or_the_named_zone(db: quillmere.Database) -> None:
    [row] = db.query(
        "WITH datetime() AS now, datetime({timezone: 'Asia/Tokyo'}) AS tokyo "
        "RETURN [date() = date(now), localtime() = localtime(now), time() = time(now), "
        "        localdatetime() = localdatetime(now), date.statement() = date(now), "
        "        localdatetime({timezone: 'Asia/Tokyo'}) = localdatetime(tokyo), "
        "        localtime({timezone: 'Asia/Tokyo'}) = localtime(tokyo), "
        "        date({timezone: 'Asia/Tokyo'}) = date(tokyo), "
        "        tokyo.epochMillis = now.epochMillis, tokyo.offsetSeconds = 32400] AS same, "
        "       toString(now) AS now, toString(tokyo) AS tokyo, toString(time()) AS time"
    )
    assert row["same"] == [True] * 10
    assert row["now"].endswith("Z")
    assert row["tokyo"].endswith("+09:00[Asia/Tokyo]")
    assert row["time"].endswith("Z")


def test_a_statement_reads_one_instant_on_every_row_and_realtime_moves_on(db: quillmere.Database) -> None:
    before = time.time_ns()
    rows = db.query(
        "UNWIND range(1, 1000) AS i WITH datetime() AS now, datetime.realtime() AS real "
        f"RETURN {nanos_of('now')} AS now, {nanos_of('real')} AS real, localtime() AS local"
    )
    after = time.time_ns()
    assert len({row["now"] for row in rows}) == 1
    assert len({row["local"] for row in rows}) == 1
    real = [row["real"] for row in rows]
    assert real == sorted(real)
    assert before <= rows[0]["now"] <= real[0] and real[-1] <= after


def test_each_statement_reads_its_own_start(db: quillmere.Database) -> None:
    """The same text twice, its plan taken from the cache the second time: each run reads its own instant."""
    query = f"WITH datetime() AS v RETURN {nanos_of('v')} AS ns"
    first = db.query(query)[0]["ns"]
    between = time.time_ns()
    second = db.query(query)[0]["ns"]
    assert first <= between <= second


@pytest.mark.parametrize("begin", ["begin_write", "begin_read"])
def test_the_transaction_form_reads_one_instant_for_the_whole_transaction(
    db: quillmere.Database, begin: str
) -> None:
    query = (
        "WITH datetime.transaction() AS tx, datetime.statement() AS statement "
        f"RETURN {nanos_of('tx')} AS tx, {nanos_of('statement')} AS statement"
    )
    before = time.time_ns()
    with getattr(db, begin)() as tx:
        after = time.time_ns()
        first = tx.query(query)[0]
        second = tx.query(query)[0]
    assert first["tx"] == second["tx"]
    assert before <= first["tx"] <= after <= first["statement"] <= second["statement"]
