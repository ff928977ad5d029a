"""How long Ctrl-C takes to reach Python while a statement runs: for each statement below, SIGINT is sent at a random
moment of its run and the time from the signal to the KeyboardInterrupt caught around the call is printed, over
several runs. The statements hold large states when the signal comes (a list being built, the kept records of
DISTINCT, the records of a sort, a collected list), or none (a streaming read, a write); each is sized to run for
seconds, and the moment is drawn from the first three quarters of its run as measured once before. With --window
the moments are spread evenly over a stretch instead: in seconds after the start ("0.2,0.44"), or in multiples of the
run's measured length ("0.05x,1x", up to its very end, where a statement drops what it built).

The delay covers everything between the signal and the exception: up to the engine's next question to the host
(it asks at most every 20 ms), the unwinding of the statement (its operators and what they hold dropped, its
transaction rolled back) and the error's way up to the interpreter. A separate thread sends the signal, so the
statement's thread sees it at its next question. Times are wall-clock medians and maxima; the machine's load is
printed with them, as other work on the machine stretches them.

A signal that comes after the statement has returned measures nothing and is left out (counted as "late"); one that
comes before it returns counts until the KeyboardInterrupt, raised in the statement or just after it.

Usage: python3 bench/interrupt_latency.py [--runs N] [--items N] [--only NAME,...] [--seed N] [--window A,B]
(PYTHONPATH must reach the quillmere package.)"""

import argparse
import os
import random
import signal
import statistics
import tempfile
import threading
import time
from collections.abc import Callable
from pathlib import Path

import quillmere


def statements(items: int) -> dict[str, tuple[str, str]]:
    """Name -> (how it is run: "query" or "execute", the statement)."""
    slow_value = "size([x IN range(1, 5000) WHERE x % 7 = 0])"
    return {
        "comprehension": ("query", f"RETURN size([x IN range(1, {items}) WHERE x % 3 <> 5 | toString(x)]) AS n"),
        "distinct": ("query", f"UNWIND range(1, {items}) AS x WITH DISTINCT x RETURN count(*) AS n"),
        "order_by": ("query", f"UNWIND range(1, {items}) AS x WITH x ORDER BY -x RETURN count(*) AS n"),
        # A collected list, reversed so that it is built: its size alone is a count.
        "collect": ("query", f"UNWIND range(1, {items}) AS x RETURN size(reverse(collect(toString(x)))) AS n"),
        "collect_ints": ("query", f"UNWIND range(1, {items}) AS x RETURN size(reverse(collect(x))) AS n"),
        # A list built by an expression, then measured, carried by a row or read, and dropped.
        "with_list": ("query", f"WITH range(1, {items}) AS l RETURN size(l) AS n"),
        "size_range": ("query", f"RETURN size(range(1, {items})) AS n"),
        "unwind_count": ("query", f"UNWIND range(1, {items}) AS i RETURN count(i) AS n"),
        "stream": ("query", "UNWIND range(1, 20000) AS a UNWIND range(1, 20000) AS b RETURN count(*) AS c"),
        "write": ("execute", f"UNWIND range(1, 100000) AS i CREATE (:W {{i: i, s: {slow_value}}})"),
    }


def interrupted_after(call: Callable[[], object], delay: float) -> float | None:
    """Runs `call`, sends SIGINT `delay` seconds into it; the seconds from the signal to the KeyboardInterrupt, or
    None when the call returned before the signal was sent."""
    sent_at: list[float] = []
    returned_at: list[float] = []

    def send() -> None:
        sent_at.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    try:
        call()
        returned_at.append(time.monotonic())
        timer.cancel()
        timer.join()
        # A signal sent while the call was returning is raised at the interpreter's next check: this sleep is one.
        time.sleep(0.001)
    except KeyboardInterrupt:
        caught = time.monotonic()
        timer.join()
        if returned_at and sent_at[0] >= returned_at[0]:
            return None
        return caught - sent_at[0]
    return None


def moments(window: str, length: float, runs: int, rng: random.Random) -> list[float]:
    """The signal times of one statement's runs, in seconds after its start."""
    if not window:
        return [rng.uniform(0.05, 0.75) * length for _ in range(runs)]
    bounds = [float(bound[:-1]) * length if bound.endswith("x") else float(bound) for bound in window.split(",")]
    first, last = bounds
    return [first + (last - first) * at / max(runs - 1, 1) for at in range(runs)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--items", type=int, default=10_000_000)
    parser.add_argument("--only", default="")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--window", default="", help="signal times spread over A,B (seconds, or multiples: 0.5x)")
    args = parser.parse_args()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rng = random.Random(args.seed)
    chosen = statements(args.items)
    if args.only:
        chosen = {name: chosen[name] for name in args.only.split(",")}
    print(f"load average before: {os.getloadavg()}  cores: {os.cpu_count()}  items: {args.items}", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        database = quillmere.Database(str(Path(folder) / "latency.db"), max_query_memory_mb=0)
        for name, (method, text) in chosen.items():
            run = getattr(database, method)
            # The streaming read and the write would run for minutes: they are interrupted within their first
            # seconds instead of being timed whole.
            if name in ("stream", "write"):
                length = 4.0
            else:
                started = time.monotonic()
                run(text)
                length = time.monotonic() - started
            delays = []
            late = 0
            for moment in moments(args.window, length, args.runs, rng):
                delay = interrupted_after(lambda: run(text), moment)
                if delay is None:
                    late += 1
                else:
                    delays.append(delay * 1000)
            if not delays:
                print(f"{name:14} run {length:5.1f} s  every signal came after the statement ({late} late)", flush=True)
                continue
            shown = " ".join(f"{delay:.0f}" for delay in delays)
            print(
                f"{name:14} run {length:5.1f} s  delay ms: median {statistics.median(delays):5.0f}  "
                f"max {max(delays):5.0f}  late {late}  [{shown}]",
                flush=True,
            )
        database.close()
    print(f"load average after: {os.getloadavg()}", flush=True)


if __name__ == "__main__":
    main()
