"""bench/spellings_python.py's smoke run: on a small graph every spelling of every question runs beside its usual
form and their answers agree; a spelling that answers differently stops the run with the question named; and a
statement with its parameters written in as literals asks what the parameters ask."""

import dataclasses
import importlib.util
import sys
from collections.abc import Iterator
from pathlib import Path
from types import ModuleType
from typing import Any

import pytest

import quillmere

BENCH = Path(__file__).resolve().parents[2] / "bench"


@pytest.fixture(scope="module")
def spellings() -> ModuleType:
    spec = importlib.util.spec_from_file_location("spellings_python", BENCH / "spellings_python.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # the dataclasses find their module here
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def cache(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """One small graph for every run here: the later runs reuse the files the first built."""
    yield str(tmp_path_factory.mktemp("spellings_python"))


def test_quick_run_answers_agree_for_every_spelling(spellings: ModuleType, cache: str) -> None:
    figures = spellings.main(["--quick", "--cache", cache])
    assert [(figure.question, figure.spelling) for figure in figures] == \
        [(name, spelling) for name, question in spellings.QUESTIONS.items() for spelling in question.spellings]
    for figure in figures:
        assert figure.failure is None, figure
        assert figure.usual_ms > 0, figure
        # Each spelling has its time, or the time it ran for before the cap stopped it.
        assert (figure.spelled_ms is None) != (figure.at_least_ms is None), figure


@pytest.mark.parametrize(
    ("question", "spelling", "message"),
    [
        # One follower short: a count that differs.
        ("in-degree", "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(f) - 1",
         r"^in-degree: 'MATCH .* RETURN count\(f\) - 1', parameters \{'id': \d+\}: \[\(\d+,\)\] where the usual "
         r"form gives \[\(\d+,\)\]$"),
        # Unordered rows compare as multisets: one row missing is a difference.
        ("ids in a list", "MATCH (p:Person) WHERE p.id IN $ids[1..] RETURN p.name", r"^ids in a list: "),
        # The top 5 is ordered: the same ids in another order differ.
        ("top-5 by age", "MATCH (p:Person) RETURN p.id ORDER BY p.age DESC, p.id DESC LIMIT 5", r"^top-5 by age: "),
        # Written in as literals, the answer is still compared.
        ("out-degree", "MATCH (p:Person)-[:FOLLOWS]->(f) WHERE p.id = $id + 1 RETURN count(f)",
         r"^out-degree: 'MATCH \(p:Person\)-\[:FOLLOWS\]->\(f\) WHERE p.id = \$id \+ 1 RETURN count\(f\)', "),
    ],
    ids=["count", "multiset", "order", "literal"],
)
def test_an_answer_that_differs_stops_the_run(spellings: ModuleType, cache: str, monkeypatch: pytest.MonkeyPatch,
                                              question: str, spelling: str, message: str) -> None:
    wrong = spellings.Inlined(spelling) if question == "out-degree" else spelling
    monkeypatch.setitem(spellings.QUESTIONS, question, dataclasses.replace(spellings.QUESTIONS[question],
                                                                           spellings=[wrong]))
    with pytest.raises(spellings.AnswersDiffer, match=message):
        spellings.main(["--quick", "--cache", cache, "--only", question])


@pytest.mark.parametrize(
    "value",
    [0, -5, 1_000_017, 1.5, -0.25, "dor", "", "it's", "back\\slash", "\\'", None, True, False,
     [1_000_017, 1_000_018], [], [1, "a", None, [2.5]]],
    ids=repr,
)
def test_a_value_written_in_as_a_literal_reads_back_as_itself(spellings: ModuleType, value: Any) -> None:
    database = quillmere.Database.open_memory()
    try:
        text = spellings.inline("RETURN $value AS v", {"value": value})
        assert "$" not in text
        (row,) = database.query(text)
        assert row["v"] == value and type(row["v"]) is type(value), text
    finally:
        database.close()


@pytest.mark.parametrize("value", [float("inf"), float("nan"), {"a": 1}, b"bytes"], ids=repr)
def test_a_value_no_literal_writes_is_refused(spellings: ModuleType, value: Any) -> None:
    with pytest.raises(TypeError, match="no Cypher literal"):
        spellings.cypher_literal(value)
