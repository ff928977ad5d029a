"""How long Ctrl-C takes to reach Python while a statement runs: for each statement below, SIGINT is sent at a random
moment of its run and the time from the signal to the KeyboardInterrupt caught around the call is printed, over
several runs. The statements hold large states when the signal comes (a list being built, the kept records of
DISTINCT, the records of a sort, a collected list), or none (a streaming read, a write); each is sized to run for
seconds, and the moment is drawn from the first three quarters of its run as measured once before.

The delay covers everything between the signal and the exception: up to the engine's next question to the host
(it asks at most every 20 ms), the unwinding of the statement (its operators and what they hold dropped, its
transaction rolled back) and the error's way up to the interpreter. A separate thread sends the signal, so the
statement's thread sees it at its next question. Times are wall-clock medians and maxima; the machine's load is
printed with them, as other work on the machine stretches them.

Usage: python3 bench/interrupt_latency.py [--runs N] [--items N] [--only NAME,...] [--seed N]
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
        "collect": ("query", f"UNWIND range(1, {items}) AS x RETURN size(collect(toString(x))) AS n"),
        "collect_ints": ("query", f"UNWIND range(1, {items}) AS x RETURN size(collect(x)) AS n"),
        "stream": ("query", "UNWIND range(1, 20000) AS a UNWIND range(1, 20000) AS b RETURN count(*) AS c"),
        "write": ("execute", f"UNWIND range(1, 100000) AS i CREATE (:W {{i: i, s: {slow_value}}})"),
    }


def interrupted_after(call: Callable[[], object], delay: float) -> float | None:
    """Runs `call`, sends SIGINT `delay` seconds into it; the seconds from the signal to the KeyboardInterrupt, or
    None when the call finished first."""
    sent_at: list[float] = []

    def send() -> None:
        sent_at.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        caught = time.monotonic()
        timer.join()
        return caught - sent_at[0]
    timer.cancel()
    timer.join()
    return None


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--items", type=int, default=10_000_000)
    parser.add_argument("--only", default="")
    parser.add_argument("--seed", type=int, default=1)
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
            for _ in range(args.runs):
                delay = interrupted_after(lambda: run(text), rng.uniform(0.05, 0.75) * length)
                if delay is not None:
                    delays.append(delay * 1000)
            shown = " ".join(f"{delay:.0f}" for delay in delays)
            print(
                f"{name:14} run {length:5.1f} s  delay ms: median {statistics.median(delays):5.0f}  "
                f"max {max(delays):5.0f}  [{shown}]",
                flush=True,
            )
        database.close()
    print(f"load average after: {os.getloadavg()}", flush=True)


if __name__ == "__main__":
    main()
