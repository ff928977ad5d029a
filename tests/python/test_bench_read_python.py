"""bench/read_python.py's smoke run: on a small graph every workload runs on both sides and their answers agree,
and an answer that differs stops the run with the workload named."""

import dataclasses
import importlib.util
import sys
from collections.abc import Iterator
from pathlib import Path
from types import ModuleType

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "bench" / "read_python.py"


@pytest.fixture(scope="module")
def read_python() -> ModuleType:
    spec = importlib.util.spec_from_file_location("read_python", SCRIPT)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # the dataclasses find their module here
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def cache(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """One small graph for both tests: the second run reuses the files the first built."""
    yield str(tmp_path_factory.mktemp("read_python"))


def test_quick_run_answers_agree_on_every_workload(read_python: ModuleType, cache: str) -> None:
    figures = read_python.main(["--quick", "--cache", cache])
    assert [figure.name for figure in figures] == list(read_python.QUERIES)
    for figure in figures:
        assert figure.queries >= 1 and figure.engine_ms > 0 and figure.sql_ms > 0, figure


@pytest.mark.parametrize(
    ("workload", "sql", "message"),
    [
        ("point lookup", "SELECT name, age + 1 FROM persons WHERE id = :id",
         r"^point lookup, query 1 of 20: the rows differ; engine \[\('\w+', \d+\)\], SQL \[\('\w+', \d+\)\]$"),
        # Unordered rows compare as multisets: one row missing is a difference.
        ("1 hop", "SELECT dst FROM follows WHERE src = :id LIMIT -1 OFFSET 1",
         r"^1 hop, query 1 of 20: the rows differ; "),
        ("top-3 in-degree", "SELECT dst, count(*) - 1 AS n FROM follows GROUP BY dst ORDER BY n DESC LIMIT 3",
         r"^top-3 in-degree, query 1 of 1: the counts differ; "),
        ("MERGE", "INSERT INTO persons(id, name, age, city) VALUES (:id, :name, :age, :city) "
                  "ON CONFLICT (id) DO NOTHING",
         r"^MERGE, query 1 of 2: the rows differ; "),
    ],
    ids=["point lookup", "1 hop", "top-3 in-degree", "MERGE"],
)
def test_an_answer_that_differs_stops_the_run(read_python: ModuleType, cache: str, monkeypatch: pytest.MonkeyPatch,
                                              workload: str, sql: str, message: str) -> None:
    query = dataclasses.replace(read_python.QUERIES[workload], sql=sql)
    monkeypatch.setitem(read_python.QUERIES, workload, query)
    with pytest.raises(read_python.AnswersDiffer, match=message):
        read_python.main(["--quick", "--cache", cache])
