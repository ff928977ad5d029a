"""The limits one statement runs under: the cap on the rows it returns (the constructor's max_result_rows), the cap
on the memory what it holds may take (max_query_memory_mb) and the work budget of variable-length walks."""

import os
import re
from pathlib import Path
from typing import Any

import pytest

import quillmere

OVER_TEN = "ConstraintViolation(Other) at runtime: result set exceeded maximum of 10 rows"


def capped(path: Path, cap: int) -> quillmere.Database:
    database = quillmere.Database(str(path / "capped.db"), max_result_rows=cap)
    assert database.execute("UNWIND range(0, 49) AS i CREATE (:N {x: i})") == []
    return database


@pytest.mark.parametrize(
    ("query", "outcome"),
    [
        ("MATCH (n:N) RETURN count(*) AS c", [{"c": 50}]),
        ("MATCH (n:N) RETURN n.x AS x ORDER BY n.x DESC LIMIT 1", [{"x": 49}]),
        ("MATCH (a:N), (b:N) RETURN count(*) AS c", [{"c": 2500}]),
        ("UNWIND range(1, 10) AS i RETURN i", [{"i": i} for i in range(1, 11)]),
        ("MATCH (n:N) RETURN n", OVER_TEN),
        ("MATCH (n:N) RETURN n.x AS x", OVER_TEN),
        ("UNWIND range(1, 11) AS i RETURN i", OVER_TEN),
    ],
)
def test_the_cap_counts_only_the_rows_a_query_returns(tmp_path: Path, query: str, outcome: Any) -> None:
    with capped(tmp_path, 10) as database:
        if isinstance(outcome, str):
            with pytest.raises(quillmere.ParseError, match="^" + re.escape(outcome) + "$"):
                database.query(query)
        else:
            assert database.query(query) == outcome


def test_writes_over_more_rows_than_the_cap_run(tmp_path: Path) -> None:
    with capped(tmp_path, 10) as database:
        assert database.execute("MATCH (n:N {x: 5}) SET n.y = 1") == []
        assert database.query("MATCH (n:N) WHERE n.y = 1 RETURN n.x AS x") == [{"x": 5}]
        assert database.execute("MATCH (n:N) SET n.y = 2") == []
        assert database.query("MATCH (n:N) WHERE n.y = 2 RETURN count(*) AS c") == [{"c": 50}]
        with pytest.raises(quillmere.ParseError, match="^" + re.escape(OVER_TEN) + "$"):
            database.execute("MATCH (n:N) SET n.y = 3 RETURN n.x AS x")
        # The refused statement is undone whole.
        assert database.query("MATCH (n:N) WHERE n.y = 3 RETURN count(*) AS c") == [{"c": 0}]
        assert database.execute("MATCH (n:N) DETACH DELETE n") == []
        assert database.query("MATCH (n) RETURN count(*) AS c") == [{"c": 0}]


def test_transactions_hold_the_databases_cap(tmp_path: Path) -> None:
    with capped(tmp_path, 10) as database:
        with database.begin_write() as tx:
            assert tx.query("MATCH (n:N) SET n.z = 1 RETURN count(*) AS c") == [{"c": 50}]
            with pytest.raises(quillmere.ParseError, match="^" + re.escape(OVER_TEN) + "$"):
                tx.query("MATCH (n:N) RETURN n.x AS x")
        with database.begin_read() as tx:
            assert len(tx.query("UNWIND range(1, 10) AS i RETURN i")) == 10
            with pytest.raises(quillmere.ParseError, match="^" + re.escape(OVER_TEN) + "$"):
                tx.query("MATCH (n:N) RETURN n.x AS x")
        assert database.query("MATCH (n:N) WHERE n.z = 1 RETURN count(*) AS c") == [{"c": 50}]


@pytest.mark.parametrize(
    ("kwargs", "outcome"),
    [
        ({}, "ConstraintViolation(Other) at runtime: result set exceeded maximum of 100000 rows"),
        ({"max_result_rows": 100000}, "ConstraintViolation(Other) at runtime: result set exceeded maximum of 100000 rows"),
        ({"max_result_rows": 100001}, 100001),
        ({"max_result_rows": 0}, 100001),
    ],
    ids=["default", "given-default", "one-more", "no-cap"],
)
def test_the_default_cap_and_no_cap(tmp_path: Path, kwargs: dict[str, int], outcome: int | str) -> None:
    with quillmere.Database(str(tmp_path / "t.db"), **kwargs) as database:
        query = "UNWIND range(1, 100001) AS i RETURN i"
        if isinstance(outcome, str):
            with pytest.raises(quillmere.ParseError, match="^" + re.escape(outcome) + "$"):
                database.query(query)
        else:
            assert len(database.query(query)) == outcome


@pytest.mark.parametrize(
    ("cap", "error", "message"),
    [
        (-1, ValueError, "max_result_rows must be from 0 (no cap) to 9223372036854775807, got -1"),
        (2**63, ValueError, "max_result_rows must be from 0 (no cap) to 9223372036854775807, got 9223372036854775808"),
        (-(2**70), ValueError, f"max_result_rows must be from 0 (no cap) to 9223372036854775807, got {-(2**70)}"),
        ("5", TypeError, "argument 'max_result_rows': 'str' object cannot be interpreted as an integer"),
        (5.0, TypeError, "argument 'max_result_rows': 'float' object cannot be interpreted as an integer"),
        (None, TypeError, "argument 'max_result_rows': 'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_a_bad_cap_opens_nothing(tmp_path: Path, cap: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error) as info:
        quillmere.Database(str(tmp_path / "t.db"), max_result_rows=cap)
    assert str(info.value) == message
    assert os.listdir(tmp_path) == []


def test_the_largest_cap_and_a_positional_cap_are_accepted(tmp_path: Path) -> None:
    with quillmere.Database(str(tmp_path / "a.db"), 5000, 2**63 - 1) as database:
        assert len(database.query("UNWIND range(1, 100001) AS i RETURN i")) == 100001
    with quillmere.Database(str(tmp_path / "b.db"), 5000, True) as database:
        with pytest.raises(quillmere.ParseError, match="exceeded maximum of 1 rows$"):
            database.query("UNWIND [1, 2] AS i RETURN i")


WORK_OVER = (
    "variable-length traversal work (10000000) exceeds maximum of 10000000\n"
    "  hint: narrow the hop range (as in `-[*1..5]->`), add property predicates, or LIMIT the result"
)


@pytest.mark.parametrize(
    "query",
    [
        "MATCH p = (a:D {i: 0})-[*1..50]->(b) RETURN count(p) AS c",
        "MATCH (a:D {i: 0})-[*1..50]->(b) RETURN count(*) AS c",
        "MATCH (a:D {i: 0}) OPTIONAL MATCH p = (a)-[*1..50]->(b) RETURN count(p) AS c",
    ],
)
def test_a_walk_over_every_pair_of_25_nodes_runs_out_of_its_budget(db: quillmere.Database, query: str) -> None:
    """Trails of up to 50 hops over 600 relationships: far more than any machine holds. The default budget ends
    the walk with its error (before, the paths found filled memory first)."""
    db.execute("UNWIND range(0, 24) AS i CREATE (:D {i: i})")
    db.execute("MATCH (a:D), (b:D) WHERE a <> b CREATE (a)-[:L]->(b)")
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query(query)
    assert str(info.value) == WORK_OVER
    assert db.query("MATCH (a:D {i: 0})-[*1..2]->(b) RETURN count(*) AS c") == [{"c": 24 + 24 * 24}]


MEMORY_OVER = (
    r"query memory \(\d+ bytes\) exceeds maximum of 1048576 bytes\n"
    r"  hint: collect, sort, group or keep distinct fewer or smaller values, or open the database with a larger "
    r"`Database\(path, max_query_memory_mb=\.\.\.\)` \(0: no cap\)$"
)

# The numbers 1 to 100000 as rows of i, unwound from lists small enough to pass the cap, so that what a statement
# holds is what is counted, not the list it starts from.
ROWS = "UNWIND range(0, 999) AS h UNWIND range(1, 100) AS l WITH h * 100 + l AS i"
# The collected list is read reversed, so that it is built: its size alone is the count of its values.
COLLECTS = f"{ROWS} RETURN size(reverse(collect(i))) AS n"


@pytest.mark.parametrize(
    ("query", "over"),
    [
        (COLLECTS, True),
        (f"{ROWS} WITH i ORDER BY -i RETURN count(*) AS n", True),
        (f"{ROWS} WITH DISTINCT i % 50000 AS k RETURN count(*) AS n", True),
        ("UNWIND range(1, 1000) AS a UNWIND range(1, 1000) AS b RETURN count(*) AS n", False),
        (f"{ROWS} WITH i ORDER BY -i LIMIT 1 RETURN count(*) AS n", False),
    ],
)
def test_what_a_statement_holds_is_capped(tmp_path: Path, query: str, over: bool) -> None:
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        if over:
            with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
                database.query(query)
            # The handle goes on.
            assert database.query("RETURN 1 AS n") == [{"n": 1}]
        else:
            assert len(database.query(query)) == 1
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=0) as database:
        assert len(database.query(query)) == 1


TEXT = "x" * 600_000  # about 0.6 MB: two of it pass a cap of 1 MB
NUMBERS = list(range(20_000))  # about 0.8 MB as a list of values


@pytest.mark.parametrize(
    ("query", "n"),
    [
        ("RETURN size(range(1, 100000)) AS n", 100000),
        ("UNWIND range(1, 100000) AS i RETURN count(*) AS n", 100000),
        ("RETURN size($s + $s) AS n", 2 * len(TEXT)),
        ("WITH $s AS s WITH s + 'y' AS s RETURN size(s + s) AS n", 2 * len(TEXT) + 2),
        ("RETURN size(replace($s, 'x', 'xy')) AS n", 2 * len(TEXT)),
        ("RETURN size(split($s, '')) AS n", len(TEXT) + 2),
        ("RETURN size($l + $l) AS n", 2 * len(NUMBERS)),
        ("RETURN size([$l, $l]) AS n", 2),
        ("RETURN size(keys({a: $l, b: $l})) AS n", 2),
        ("RETURN size([x IN $l | [x, x]]) AS n", len(NUMBERS)),
        ("RETURN size([x IN $l WHERE x >= 0 | toString(x) + ' and more text than fits in place']) AS n",
         len(NUMBERS)),
    ],
)
def test_what_an_expression_builds_is_capped(tmp_path: Path, query: str, n: int) -> None:
    """Strings, lists and maps a statement builds count against the cap as they are built, even those no
    operator holds: the statement fails before it allocates much more than the cap."""
    params = {"s": TEXT, "l": NUMBERS}
    # Only the parameters the statement reads: they count against the cap too, and each alone fits in it.
    read = {name: value for name, value in params.items() if f"${name}" in query}
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
            database.query(query, read)
        assert database.query("RETURN 1 AS n") == [{"n": 1}]
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=0) as database:
        assert database.query(query, params) == [{"n": n}]


def assert_stopped_at_the_cap(path: Path, query: str) -> None:
    """Over 20 nodes each linked to every other, under a cap of 1 MB: `query` fails with the memory error, having
    held less than twice the cap."""
    with quillmere.Database(str(path), max_query_memory_mb=1) as database:
        database.execute("UNWIND range(0, 19) AS i CREATE (:D {i: i})")
        database.execute("MATCH (a:D), (b:D) WHERE a <> b CREATE (a)-[:L]->(b)")
        with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER) as info:
            database.query(query)
        held = int(re.search(r"\((\d+) bytes\)", str(info.value)).group(1))  # type: ignore[union-attr]
        assert held < 2 * 1048576


@pytest.mark.parametrize("query", [
    "MATCH (a:D {i: 0}) OPTIONAL MATCH p = (a)-[*1..4]->(b) RETURN count(p) AS c",
    "MATCH (a:D {i: 0}) OPTIONAL MATCH p = (a)-[*1..4]->(b) WHERE b.i > 0 RETURN count(p) AS c",
    "MATCH (a:D {i: 0}) OPTIONAL MATCH (a)-[*1..4]->(b) RETURN count(b) AS c",
])
def test_the_rows_an_optional_match_gives_one_row_are_capped_as_they_come(tmp_path: Path, query: str) -> None:
    """137,000 paths from one row: the statement fails once what it holds passes the cap, not after
    holding every path (which, for longer walks, took gigabytes before the walk's own budget ended it)."""
    assert_stopped_at_the_cap(tmp_path / "t.db", query)


@pytest.mark.parametrize(("query", "count"), [
    ("UNWIND [0] AS k MATCH (a:D {i: k})-[*1..4]->(b) RETURN count(b) AS c", 136496),
    ("UNWIND [0] AS k MATCH p = (a:D {i: k})-[*1..4]->(b) RETURN count(p) AS c", 136496),
    ("UNWIND [0] AS k MATCH (a:D {i: k})-[*1..4]->(b) RETURN b.i AS i, count(*) AS c ORDER BY i LIMIT 1", 6859),
])
def test_the_rows_a_later_match_gives_one_row_are_capped_as_they_come(tmp_path: Path, query: str,
                                                                        count: int) -> None:
    """The rows a MATCH after UNWIND gives one unwound row are held until they are all read, each charged as it
    comes: the cap stops them at once (and without a cap they are all there)."""
    assert_stopped_at_the_cap(tmp_path / "t.db", query)
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=0) as database:
        assert database.query(query)[0]["c"] == count


# Lists of about 0.4 MB: two of them pass a cap of 1 MB, three held at once do not.
LIST = "range(1, 10000)"


@pytest.mark.parametrize(
    ("query", "n"),
    [
        # Items of one row, built in one clause or held on from earlier ones.
        (f"WITH {LIST} AS a, {LIST} AS b, {LIST} AS c RETURN size(a) + size(b) + size(c) AS n", 30000),
        (f"WITH {LIST} AS a WITH a, {LIST} AS b WITH a, b, {LIST} AS c RETURN size(a) + size(b) + size(c) AS n",
         30000),
        # The inputs of a `+` and what it builds from them.
        (f"RETURN size({LIST} + {LIST}) AS n", 20000),
        # The list a comprehension fills beside the source and the list of the element being built.
        (f"RETURN size([x IN range(1, 2) | [y IN {LIST} | y]]) AS n", 2),
        # What a collect holds beside the items the next clause builds.
        (f"UNWIND range(1, 5000) AS i WITH collect(i) AS c WITH c, {LIST} AS r, {LIST} AS s "
         "RETURN size(reverse(c)) + size(r) + size(s) AS n", 25000),
    ],
)
def test_what_one_row_holds_is_capped_together(tmp_path: Path, query: str, n: int) -> None:
    """Built values that are alive at once count together against the cap, though each alone fits."""
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
            database.query(query)
        assert database.query("RETURN 1 AS n") == [{"n": 1}]
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=0) as database:
        assert database.query(query) == [{"n": n}]


@pytest.mark.parametrize(
    ("query", "n"),
    [
        # One after another within a row: each is dropped before the next is built.
        (f"RETURN size({LIST}) + size({LIST}) + size({LIST}) AS n", 30000),
        (f"RETURN size([x IN range(1, 3) | size({LIST} + [x])]) AS n", 3),
        # A row's items are dropped when the next row comes: 100 rows of 0.4 MB each.
        (f"UNWIND range(1, 100) AS i WITH i, {LIST} AS l RETURN sum(size(l)) AS n", 1000000),
        (f"UNWIND range(1, 100) AS i WITH i, {LIST} AS l WHERE size(l + [i]) > 0 RETURN count(*) AS n", 100),
    ],
)
def test_values_dropped_before_others_are_built_are_not_summed(tmp_path: Path, query: str, n: int) -> None:
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        assert database.query(query) == [{"n": n}]


@pytest.mark.parametrize(
    ("params", "read", "n"),
    [
        pytest.param({"p": "x" * 2_000_000}, "size($p)", 2_000_000, id="string"),
        pytest.param({"p": list(range(60_000))}, "size($p)", 60_000, id="list"),
        pytest.param({"p": {f"k{i}": i for i in range(30_000)}}, "$p.k7", 7, id="map"),
        pytest.param({"p": [[i] for i in range(20_000)]}, "size($p)", 20_000, id="nested lists"),
        pytest.param({f"p{i}": i for i in range(30_000)}, "$p7", 7, id="many parameters"),
    ],
)
def test_parameters_count_against_the_cap(tmp_path: Path, params: dict[str, Any], read: str, n: int) -> None:
    """A statement's parameters, some 2 MB here, count against its cap of 1 MB as what it holds does: it fails with
    the cap's error and writes nothing, in a call of its own and in a transaction, which goes on; without a cap
    it answers."""
    query = f"RETURN {read} AS n"
    write = f"CREATE (w:W {{n: {read}}}) RETURN w.n AS n"
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        for run, statement in ((database.query, query), (database.execute, write)):
            with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
                run(statement, params)
        with database.begin_write() as tx:
            with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
                tx.execute(write, params)
            assert tx.execute("MATCH (w:W) RETURN count(*) AS c") == [{"c": 0}]
        assert database.query("MATCH (w:W) RETURN count(*) AS c") == [{"c": 0}]
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=0) as database:
        assert database.query(query, params) == [{"n": n}]
        assert database.execute(write, params) == [{"n": n}]
        assert database.query("MATCH (w:W) RETURN count(*) AS c") == [{"c": 1}]


# Some 2 MB of text, with a character past ASCII and a zero byte, that must come back as it went in.
WRITTEN = "\u00e9" + "x" * 2_000_000 + "\u0000\u2603"
COUNTS = "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(DISTINCT n) AS nodes, count(r) AS relationships"


@pytest.mark.parametrize(
    ("setup", "write", "stored"),
    [
        ("", "CREATE (:W {v: $p})", "MATCH (w:W) RETURN w.v AS v"),
        ("CREATE (:A)", "MATCH (a:A) CREATE (a)-[:R]->(:W {v: $p})", "MATCH (w:W) RETURN w.v AS v"),
        ("", "MERGE (:W {v: $p})", "MATCH (w:W) RETURN w.v AS v"),
        ("CREATE (:W {v: 'old'})", "MATCH (w:W) SET w.v = $p", "MATCH (w:W) RETURN w.v AS v"),
        ("CREATE (:W {v: 'old'})", "MATCH (w:W) SET w:Z, w.v = $p", "MATCH (w:W) RETURN labels(w) AS l, w.v AS v"),
        ("", "CREATE (:A)-[:R {v: $p}]->(:B)", "MATCH ()-[r:R]->() RETURN r.v AS v"),
        ("CREATE (:A), (:B)", "MATCH (a:A), (b:B) CREATE (a)-[:R {v: $p}]->(b)", "MATCH ()-[r:R]->() RETURN r.v AS v"),
        ("CREATE (:A)-[:R {v: 'old'}]->(:B)", "MATCH ()-[r:R]->() SET r.v = $p", "MATCH ()-[r:R]->() RETURN r.v AS v"),
    ],
)
def test_what_a_write_holds_counts_against_the_cap(tmp_path: Path, setup: str, write: str, stored: str) -> None:
    """A statement storing 2 MB of parameter holds the parameter, the row it encodes and SQLite's record of that
    row: some 6 MB, past a cap of 4 MB that the parameter alone fits. It fails with the cap's error and writes
    nothing, in a call of its own and in a transaction, which goes on; under a cap it fits, the value is stored
    and read back exactly. (Before, the row was neither counted nor refused.)"""
    over = r"^query memory \(\d+ bytes\) exceeds maximum of 4194304 bytes\n"
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=4) as database:
        if setup:
            database.execute(setup)
        before = (database.query(COUNTS), database.query(stored))
        with pytest.raises(quillmere.QuillbaseError, match=over):
            database.execute(write, {"p": WRITTEN})
        assert (database.query(COUNTS), database.query(stored)) == before
        with database.begin_write() as tx:
            with pytest.raises(quillmere.QuillbaseError, match=over):
                tx.execute(write, {"p": WRITTEN})
            assert (tx.execute(COUNTS), tx.execute(stored)) == before
        assert (database.query(COUNTS), database.query(stored)) == before
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=16) as database:
        database.execute(write, {"p": WRITTEN})
        assert [row["v"] for row in database.query(stored)] == [WRITTEN]


def test_a_parameter_counts_beside_what_the_statement_builds(tmp_path: Path) -> None:
    """0.6 MB of parameter and the 0.6 MB the statement builds from it pass a cap of 1 MB together, though each
    fits; the same statement run again (on the operators its last run left) counts each run's own parameter."""
    query = "RETURN size($p + 'y') AS n"
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        for text in ("x", "x" * 600_000, "x", "x" * 300_000):
            if len(text) > 500_000:
                with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
                    database.query(query, {"p": text})
            else:
                assert database.query(query, {"p": text}) == [{"n": len(text) + 1}]


def test_a_long_stream_of_rows_building_large_lists_passes(tmp_path: Path) -> None:
    """1,000 rows each build a list of about 10 MB under a cap of 64 MB: only one row's list is alive at once."""
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=64) as database:
        query = "UNWIND range(1, 1000) AS i WITH i, range(1, 250000) AS l RETURN sum(size(l)) AS n"
        assert database.query(query) == [{"n": 250_000_000}]


def test_a_write_over_the_memory_cap_is_undone(tmp_path: Path) -> None:
    with quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=1) as database:
        write = f"{ROWS} CREATE (n:X {{i: i}}) RETURN size(collect(n.i)) AS n"
        with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
            database.execute(write)
        assert database.query("MATCH (n:X) RETURN count(*) AS c") == [{"c": 0}]
        with database.begin_write() as tx:
            assert tx.execute("CREATE (:X {i: 0})") == []
            with pytest.raises(quillmere.QuillbaseError, match="^" + MEMORY_OVER):
                tx.execute(write)
            # Only the failing statement is undone; the transaction goes on.
            assert tx.execute("MATCH (n:X) RETURN count(*) AS c") == [{"c": 1}]
        assert database.query("MATCH (n:X) RETURN count(*) AS c") == [{"c": 1}]


def test_the_default_memory_cap_holds_a_large_collection(tmp_path: Path) -> None:
    with quillmere.Database(str(tmp_path / "t.db")) as database:
        assert database.query(COLLECTS) == [{"n": 100000}]


@pytest.mark.parametrize(
    ("cap", "error", "message"),
    [
        (-1, ValueError, "max_query_memory_mb must be from 0 (no cap) to 9223372036854775807, got -1"),
        ("5", TypeError, "argument 'max_query_memory_mb': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_a_bad_memory_cap_opens_nothing(tmp_path: Path, cap: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error) as info:
        quillmere.Database(str(tmp_path / "t.db"), max_query_memory_mb=cap)
    assert str(info.value) == message
    assert os.listdir(tmp_path) == []
