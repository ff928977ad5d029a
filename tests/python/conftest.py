"""Shared fixtures: a private in-memory database per test, a collection at the end of each test, and the
internal-fault class."""

import gc
import threading
from collections.abc import Callable, Iterator
from typing import Any

import pytest

import quillmere


@pytest.fixture(autouse=True)
def collect_at_the_end_of_each_test() -> Iterator[None]:
    """Databases and transactions caught in reference cycles (a traceback's frames) are collected at the end of
    their test, so that a transaction one of them left open ends there and holds no lock into a later test."""
    yield
    gc.collect()


@pytest.fixture
def db() -> Iterator[quillmere.Database]:
    database = quillmere.Database.open_memory()
    yield database
    database.close()


def node_count(database: quillmere.Database) -> int:
    return len(database.query("MATCH (n) RETURN n"))


def run_in_thread(fn: Callable[[], Any]) -> BaseException | None:
    """Runs fn on a new thread and returns what it raised (BaseException included), or None."""
    caught: list[BaseException] = []

    def body() -> None:
        try:
            fn()
        except BaseException as exc:  # the internal fault is no Exception
            caught.append(exc)

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    return caught[0] if caught else None


def internal_fault_of(exc: BaseException | None) -> BaseException:
    """Checks that exc is the binding's internal fault (outside Exception) and returns it."""
    assert exc is not None
    assert not isinstance(exc, Exception)
    assert type(exc).__name__ == "InternalFault"
    assert type(exc).__module__ == "_quillmere"
    return exc
