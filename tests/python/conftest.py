"""Shared fixtures: a private in-memory database per test, collection on the test's thread, and the internal-fault
class."""

import gc
import threading
from collections.abc import Callable, Iterator
from typing import Any

import pytest

import quillmere


@pytest.fixture(autouse=True)
def collect_on_this_thread() -> Iterator[None]:
    """Databases and transactions caught in reference cycles (a traceback's frames) are collected here, on the
    thread that made them: a collection that a later test's helper thread happens to run would report them as
    dropped on another thread and leave their handles behind."""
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
