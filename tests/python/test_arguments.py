"""The calling rules: argument binding in the host's wording, conversion errors wrapped with their cause,
the busy-timeout range, and the order of the closed check against parameter conversion."""

import os
import re
from pathlib import Path
from typing import Any

import pytest

import quillmere


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((), {}, "Database.query() missing 1 required positional argument: 'cypher'"),
        (("RETURN 1", None, 3), {}, "Database.query() takes from 1 to 2 positional arguments but 3 were given"),
        (("RETURN 1",), {"bogus": 1}, "Database.query() got an unexpected keyword argument 'bogus'"),
        (("RETURN 1",), {"cypher": "RETURN 2"}, "Database.query() got multiple values for argument 'cypher'"),
        ((1,), {}, "argument 'cypher': 'int' object is not an instance of 'str'"),
        ((None,), {}, "argument 'cypher': 'None' is not an instance of 'str'"),
        (("RETURN 1", [1]), {}, "argument 'params': 'list' object is not an instance of 'dict'"),
        (("RETURN 1",), {"params": (("a", 1),)}, "argument 'params': 'tuple' object is not an instance of 'dict'"),
    ],
)
def test_query_argument_errors(db: quillmere.Database, args: tuple[Any, ...], kwargs: dict[str, Any], message: str) -> None:
    with pytest.raises(TypeError) as info:
        db.query(*args, **kwargs)
    assert str(info.value) == message


def test_conversion_error_keeps_the_original_as_cause(db: quillmere.Database) -> None:
    with pytest.raises(TypeError) as info:
        db.execute(cypher=1.5)
    assert str(info.value) == "argument 'cypher': 'float' object is not an instance of 'str'"
    assert isinstance(info.value.__cause__, TypeError)
    assert str(info.value.__cause__) == "'float' object is not an instance of 'str'"


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda db: db.snapshot_to(), "Database.snapshot_to() missing 1 required positional argument: 'path'"),
        (lambda db: db.snapshot_to("a", "b"), "Database.snapshot_to() takes 1 positional argument but 2 were given"),
        (lambda db: db.snapshot_to(path=1.5), "argument 'path': expected str, bytes or os.PathLike object, not float"),
        (
            lambda db: db.__exit__(None, None, None, None),
            "Database.__exit__() takes from 0 to 3 positional arguments but 4 were given",
        ),
        (lambda db: db.__exit__(exc_type=None), "Database.__exit__() got an unexpected keyword argument 'exc_type'"),
        (lambda db: quillmere.Database(), "Database.__new__() missing 1 required positional argument: 'path'"),
        (lambda db: quillmere.Database(path=3), "argument 'path': expected str, bytes or os.PathLike object, not int"),
    ],
)
def test_other_argument_errors(db: quillmere.Database, call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call(db)
    assert str(info.value) == message
    assert repr(db) == "Database(':memory:')"


def test_the_exit_keywords_are_accepted(db: quillmere.Database) -> None:
    assert db.__exit__(_exc_type=None, _exc_val=None, _exc_tb=None) is False
    assert repr(db) == "Database(<closed>)"


@pytest.mark.parametrize(
    ("timeout", "error", "message"),
    [
        (-1, OverflowError, "out of range integral type conversion attempted"),
        (2**32, OverflowError, "out of range integral type conversion attempted"),
        (2**64, OverflowError, None),  # the host's own text past 64 bits
        ("5", TypeError, "argument 'busy_timeout_ms': 'str' object cannot be interpreted as an integer"),
        (5.0, TypeError, "argument 'busy_timeout_ms': 'float' object cannot be interpreted as an integer"),
    ],
)
def test_busy_timeout_out_of_range_or_wrong_type_opens_nothing(
    tmp_path: Path, timeout: Any, error: type[Exception], message: str | None
) -> None:
    target = tmp_path / "t.db"
    with pytest.raises(error) as info:
        quillmere.Database(str(target), busy_timeout_ms=timeout)
    if message is not None:
        assert str(info.value) == message
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("timeout", [0, 4294967295, True])
def test_busy_timeout_bounds_are_accepted(tmp_path: Path, timeout: Any) -> None:
    with quillmere.Database(str(tmp_path / "t.db"), timeout) as database:
        assert repr(database).startswith("Database('")


def test_closed_is_checked_before_parameters_are_converted(db: quillmere.Database) -> None:
    db.close()
    for method in (db.query, db.execute):
        with pytest.raises(RuntimeError, match="^database is closed$"):
            method("RETURN $p AS p", {"p": {1, 2}})
        # The type of params is tested before the closed check.
        with pytest.raises(TypeError, match=re.escape("argument 'params'")):
            method("RETURN 1", [1])


# ---- hints name this package's calls, and those calls work as written ----

HINTS: list[tuple[str, type[Exception], str]] = [
    (
        "RETURN $min AS m",
        quillmere.ParseError,
        'pass `min` with the query\'s parameters, as in `db.query(text, {"min": ...})`',
    ),
    (
        "CREATE (:Person {name: 'Cy'})",
        quillmere.QuillbaseError,
        "run it with `db.execute(text)` or in a write transaction from `db.begin_write()`, or remove the "
        "CREATE/SET/DELETE/MERGE/REMOVE clause",
    ),
]


def run_snippets(text: str, database: quillmere.Database, bound: dict[str, Any]) -> list[str]:
    """Evaluates every `db....` call quoted in text (an ellipsis given as 1) and returns them."""
    snippets = re.findall(r"`(db\.[^`]*)`", text)
    for snippet in snippets:
        assert re.match(r"db\.(\w+)\(", snippet) and hasattr(quillmere.Database, snippet[3:].split("(")[0])
        result = eval(snippet.replace("...", "1"), {"db": database, **bound})
        if isinstance(result, quillmere.WriteTransaction):
            result.commit()
    return snippets


@pytest.mark.parametrize(("text", "error", "hint"), HINTS)
def test_a_hint_names_calls_of_this_package_that_work(
    db: quillmere.Database, text: str, error: type[Exception], hint: str
) -> None:
    with pytest.raises(error) as info:
        db.query(text)
    assert str(info.value).endswith("\n  hint: " + hint)
    assert run_snippets(hint, db, {"text": text}) != []


def test_the_plan_hint_names_a_call_that_adds_the_index(db: quillmere.Database) -> None:
    db.execute("CREATE (:Person {name: 'Ann'}), (:Person {name: 'Bob'})")
    explain = "EXPLAIN MATCH (p:Person) WHERE p.name = 'Ann' RETURN p.name AS name"
    plan = db.query(explain)[0]["plan"]
    assert run_snippets(plan, db, {}) == ['db.execute("CREATE INDEX ON :Person(name)")']
    plan = db.query(explain)[0]["plan"]
    assert "IndexLookup :Person" in plan and "hint" not in plan
