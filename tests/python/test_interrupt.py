"""A running statement stops when a signal handler raises: Ctrl-C's KeyboardInterrupt or a handler's own exception
reaches the caller, the statement is undone whole, and the database stays usable. The statements below would run
for minutes; the bound on the elapsed time only checks that the call came back, it measures nothing."""

import _thread
import os
import signal
import threading
import time
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import quillmere

# 400 million rows counted: minutes of work, and no memory to speak of on the streaming engine.
LONG_READ = "UNWIND range(1, 20000) AS a UNWIND range(1, 20000) AS b RETURN count(*) AS c"
# 100000 nodes, each with a property that filters a list of 5000 numbers: minutes.
SLOW_VALUE = "size([x IN range(1, 5000) WHERE x % 7 = 0])"
LONG_WRITE = f"UNWIND range(1, 100000) AS i CREATE (:W {{i: i, s: {SLOW_VALUE}}})"
LONG_UPDATE = f"MATCH (n:Seed) UNWIND range(1, 100000) AS i SET n.v = {SLOW_VALUE} RETURN count(*) AS c"
GENEROUS = 5.0  # seconds: a liveness bound only


class Stop(Exception):
    """What the test's own signal handler raises."""


def raise_stop(signum: int, frame: Any) -> None:
    raise Stop(f"signal {signum}")


@pytest.fixture(autouse=True)
def default_sigint_handler() -> Iterator[None]:
    """Ctrl-C raises KeyboardInterrupt in every test here, even where the suite runs with SIGINT ignored (under
    nohup, from a background job): Python then leaves the signal ignored, so a sent SIGINT would do nothing. The
    default handler is installed for the test and what was there comes back afterwards."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    if previous is not None:
        signal.signal(signal.SIGINT, previous)


@pytest.fixture
def sigint_handler() -> Iterator[Callable[[Any], None]]:
    """Lets a test install its own SIGINT handler; the previous one comes back afterwards."""
    previous = signal.getsignal(signal.SIGINT)
    yield lambda handler: signal.signal(signal.SIGINT, handler)
    signal.signal(signal.SIGINT, previous)


def later(seconds: float, action: Callable[[], None]) -> threading.Timer:
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


SENDERS = {
    "interrupt_main": _thread.interrupt_main,
    "kill": lambda: os.kill(os.getpid(), signal.SIGINT),
}


def run_interrupted(call: Callable[[], Any], send: Callable[[], None], expected: type[BaseException]) -> float:
    timer = later(0.2, send)
    started = time.monotonic()
    try:
        with pytest.raises(expected):
            call()
    finally:
        timer.join()
    return time.monotonic() - started


@pytest.mark.parametrize("sender", sorted(SENDERS))
def test_ctrl_c_stops_a_long_read(db: quillmere.Database, sender: str) -> None:
    elapsed = run_interrupted(lambda: db.query(LONG_READ), SENDERS[sender], KeyboardInterrupt)
    assert elapsed < GENEROUS
    assert db.query("RETURN 1 AS one") == [{"one": 1}]


def test_a_handlers_own_exception_comes_through(db: quillmere.Database, sigint_handler: Any) -> None:
    sigint_handler(raise_stop)
    elapsed = run_interrupted(lambda: db.query(LONG_READ), SENDERS["kill"], Stop)
    assert elapsed < GENEROUS
    assert db.query("RETURN 1 AS one") == [{"one": 1}]


def test_an_alarm_handler_stops_a_statement(db: quillmere.Database) -> None:
    previous = signal.signal(signal.SIGALRM, raise_stop)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        started = time.monotonic()
        with pytest.raises(Stop, match="^signal 14$"):
            db.query(LONG_READ)
        assert time.monotonic() - started < GENEROUS
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("statement", [LONG_WRITE, LONG_UPDATE], ids=["create", "set"])
def test_an_interrupted_write_leaves_no_trace(tmp_path: Path, statement: str) -> None:
    with quillmere.Database(str(tmp_path / "w.db")) as database:
        database.execute("CREATE (:Seed {v: 0})")
        elapsed = run_interrupted(lambda: database.execute(statement), SENDERS["kill"], KeyboardInterrupt)
        assert elapsed < GENEROUS
        assert database.query("MATCH (n:W) RETURN count(*) AS c") == [{"c": 0}]
        assert database.query("MATCH (n:Seed) RETURN n.v AS v") == [{"v": 0}]
        assert database.execute("CREATE (:W {i: 0})") == []
        assert database.query("MATCH (n:W) RETURN count(*) AS c") == [{"c": 1}]


def test_an_interrupted_statement_in_a_transaction_is_undone_alone(tmp_path: Path) -> None:
    with quillmere.Database(str(tmp_path / "t.db")) as database:
        with database.begin_write() as tx:
            tx.execute("CREATE (:Kept)")
            elapsed = run_interrupted(lambda: tx.execute(LONG_WRITE), SENDERS["interrupt_main"], KeyboardInterrupt)
            assert elapsed < GENEROUS
            assert tx.query("MATCH (n:W) RETURN count(*) AS c") == [{"c": 0}]
            tx.execute("CREATE (:Kept)")
        assert database.query("MATCH (n:Kept) RETURN count(*) AS c") == [{"c": 2}]
        with database.begin_read() as tx:
            elapsed = run_interrupted(lambda: tx.query(LONG_READ), SENDERS["kill"], KeyboardInterrupt)
            assert elapsed < GENEROUS
            assert tx.query("MATCH (n:Kept) RETURN count(*) AS c") == [{"c": 2}]


def test_other_threads_run_while_a_statement_works(db: quillmere.Database) -> None:
    """The interpreter lock is released for the statement: a Python thread counts meanwhile, then interrupts."""
    ticks = 0

    def count_then_interrupt() -> None:
        nonlocal ticks
        deadline = time.monotonic() + 0.3
        while time.monotonic() < deadline:
            ticks += 1
        _thread.interrupt_main()

    thread = threading.Thread(target=count_then_interrupt)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            db.query(LONG_READ)
    finally:
        thread.join()
    assert ticks > 1000


# Statements holding millions of values when the signal comes: DISTINCT's kept rows, a sort's rows, a collected list
# (reversed, so that it is built: its size alone is a count), a comprehension's lists, a list an expression built. What they held is freed on the database's own thread while
# the caller goes on.
HOLDING = {
    "distinct": "UNWIND range(1, 3000000) AS x WITH DISTINCT x RETURN count(*) AS c",
    "order_by": "UNWIND range(1, 3000000) AS x WITH x ORDER BY -x RETURN count(*) AS c",
    "collect": "UNWIND range(1, 3000000) AS x RETURN size(reverse(collect(toString(x)))) AS c",
    "comprehension": "RETURN size([x IN range(1, 3000000) | toString(x)]) AS c",
    # A list built by an expression and measured as it is kept: stopped while it is measured, it is handed over too.
    "with_list": "WITH range(1, 10000000) AS l RETURN size(l) AS c",
    "size_range": "RETURN size(range(1, 10000000)) AS c",
    "unwind_range": "UNWIND range(1, 10000000) AS i RETURN count(i) AS c",
}


@pytest.mark.parametrize("statement", list(HOLDING.values()), ids=list(HOLDING))
def test_a_statement_stopped_while_it_holds_much_leaves_the_database_usable(tmp_path: Path, statement: str) -> None:
    database = quillmere.Database(str(tmp_path / "h.db"), max_query_memory_mb=0)
    # Stopped, then another statement at once, then stopped again and closed at once: the close waits for what
    # the statements held to be freed.
    elapsed = run_interrupted(lambda: database.query(statement), SENDERS["kill"], KeyboardInterrupt)
    assert elapsed < GENEROUS
    assert database.query("UNWIND range(1, 3) AS x RETURN sum(x) AS s") == [{"s": 6}]
    run_interrupted(lambda: database.query(statement), SENDERS["interrupt_main"], KeyboardInterrupt)
    database.close()
    with pytest.raises(RuntimeError, match="^database is closed$"):
        database.query("RETURN 1 AS one")
