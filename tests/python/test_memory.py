"""Running out of memory: the statement raises MemoryError, and the process and the database stay usable; and
every thread-local block a thread may need is allocated at its first call, not at its first exception (when
memory may have run out). Each case runs in a fresh interpreter, the exhaustion under an address-space limit."""

import resource
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import quillmere

LIMIT = 1024**3  # small, so that the machine never runs short itself

# A million rows, each collecting a list of a thousand numbers of its own (rows that carry `l` share it; `l + [x]`
# is built afresh for each row). The collected list is read reversed, so that it is built: its size alone is the
# count of its values.
EXHAUSTING = (
    "UNWIND range(1, 1000) AS a WITH collect(a) AS l "
    "UNWIND l AS x UNWIND l AS y RETURN size(reverse(collect(l + [x]))) AS n"
)

BODY = f"""
import quillmere
db = quillmere.Database.open_memory()
db.execute("CREATE (:N {{v: 1}})")
for _ in range(2):
    try:
        db.query({EXHAUSTING!r})
    except MemoryError:
        print("MemoryError")
print(db.query("MATCH (n:N) RETURN n.v AS v"))
"""

ON_A_THREAD = "import threading\ndef body():\n" + textwrap.indent(BODY, "    ") + (
    "\nthread = threading.Thread(target=body)\nthread.start()\nthread.join()\n"
)


def limit_address_space() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def run_limited(script: str) -> list[str]:
    """Runs `script` in a fresh interpreter under the address-space limit; its output lines, once it exited
    cleanly with nothing on stderr."""
    done = subprocess.run(
        [sys.executable, "-c", script],
        preexec_fn=limit_address_space,
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    assert (done.returncode, done.stderr) == (0, "")
    return done.stdout.splitlines()


@pytest.mark.parametrize("script", [BODY, ON_A_THREAD], ids=["main thread", "new thread"])
def test_exhausted_memory_raises_memory_error_and_the_database_goes_on(script: str) -> None:
    assert run_limited(script) == ["MemoryError", "MemoryError", "[{'v': 1}]"]


# One reading statement run small, then large enough to run out of memory, then small again: each small run gives
# its rows, whatever the large one left behind when it stopped.
RUN_AGAIN = f"""
import quillmere
db = quillmere.Database.open_memory()
db.execute("CREATE (:N {{v: 1}})")
query = ("MATCH (m:N) UNWIND range(1, $n) AS a WITH m, collect(a) AS l "
         "UNWIND l AS x UNWIND l AS y RETURN m.v AS v, size(reverse(collect(l + [x]))) AS n")
for n in (10, 1000, 10):
    try:
        print(db.query(query, {{"n": n}}))
    except MemoryError:
        print("MemoryError")
"""


def test_a_statement_that_ran_out_of_memory_runs_again() -> None:
    assert run_limited(RUN_AGAIN) == ["[{'v': 1, 'n': 100}]", "MemoryError", "[{'v': 1, 'n': 100}]"]


# Lists, in a fresh interpreter, the loaded objects with a thread-local block that the thread calling the module
# has not allocated (the C library would allocate it at the first access, aborting when memory has run out).
UNALLOCATED_BLOCKS = """
import ctypes, threading
import quillmere

class Info(ctypes.Structure):
    _fields_ = [("addr", ctypes.c_void_p), ("name", ctypes.c_char_p), ("phdr", ctypes.c_void_p),
                ("phnum", ctypes.c_uint16), ("adds", ctypes.c_ulonglong), ("subs", ctypes.c_ulonglong),
                ("modid", ctypes.c_size_t), ("tls_data", ctypes.c_void_p)]

Callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(Info), ctypes.c_size_t, ctypes.c_void_p)

def unallocated():
    found = []
    def visit(info, size, data):
        if info.contents.modid != 0 and not info.contents.tls_data:
            found.append(info.contents.name.decode())
        return 0
    ctypes.CDLL(None).dl_iterate_phdr(Callback(visit), None)
    return found

def body():
    quillmere.Database.open_memory().query("RETURN 1 AS x")
    print(unallocated())

body()
thread = threading.Thread(target=body)
thread.start()
thread.join()
"""


def test_a_call_leaves_every_thread_local_block_of_its_thread_allocated() -> None:
    done = subprocess.run([sys.executable, "-c", UNALLOCATED_BLOCKS], capture_output=True, text=True, check=False)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == ["[]", "[]"]


# The peak a statement reading a large parameter adds to its process, in a fresh interpreter so that no other
# test's high water hides it: the high-water mark is reset once the parameter exists, so what it rises by is what
# the calls held at most, beside the parameter's own growth as it was built.
PARAMETER_PEAK = """
import re, sys
import quillmere

def status(field):
    with open("/proc/self/status") as f:
        return int(re.search(field + r":\\s+(\\d+) kB", f.read()).group(1)) * 1024

query, build = sys.argv[1], eval(sys.argv[2])
db = quillmere.Database.open_memory()
for run in (db.query, db.execute):
    run(query, {"p": build(1000)})
before = status("VmRSS")
param = build(100 * 2**20)
size = status("VmRSS") - before
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = status("VmRSS")
for run in (db.query, db.execute):
    run(query, {"p": param})
print(size, status("VmHWM") - start)
"""


@pytest.mark.parametrize(
    ("query", "build", "copies"),
    [
        pytest.param("RETURN size($p) AS n", "lambda size: 'x' * size", 0, id="string"),
        pytest.param("UNWIND $p AS x RETURN count(*) AS n", "lambda size: list(range(10**9, 10**9 + size // 40))",
                     1, id="unwound list"),
    ],
)
def test_a_large_parameter_is_copied_once(query: str, build: str, copies: int) -> None:
    """A parameter of some 100 MB read by a statement raises the peak by at most one copy of it (the one the
    engine reads), not by one per layer it passes through; a str is read in place, not copied at all."""
    done = subprocess.run(
        [sys.executable, "-c", PARAMETER_PEAK, query, build], capture_output=True, text=True, check=False
    )
    assert (done.returncode, done.stderr) == (0, "")
    size, growth = map(int, done.stdout.split())
    assert growth < (copies + 0.5) * size + 16 * 2**20, (size, growth)


# The peak a statement writing a large parameter adds to its process, measured as PARAMETER_PEAK measures a read,
# on an in-memory database or a database file in the directory argv[2] names (none: in memory): the nodes :A and
# :B are there to write between, the statement runs once small first.
WRITE_PEAK = """
import re, sys
import quillmere

def status(field):
    with open("/proc/self/status") as f:
        return int(re.search(field + r":\\s+(\\d+) kB", f.read()).group(1)) * 1024

query, folder = sys.argv[1], sys.argv[2]
db = quillmere.Database(folder + "/t.db") if folder else quillmere.Database.open_memory()
db.execute("CREATE (:A {v: 'x'})-[:R {v: 'x'}]->(:B)")
db.execute(query, {"p": "x" * 1000})
before = status("VmRSS")
param = "x" * (100 * 2**20)
size = status("VmRSS") - before
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = status("VmRSS")
db.execute(query, {"p": param})
print(size, status("VmHWM") - start)
"""


@pytest.mark.parametrize("in_memory", [True, False], ids=["in memory", "file"])
@pytest.mark.parametrize(
    "query",
    [
        "CREATE (:W {v: $p})",
        "MATCH (a:A) SET a.v = $p",
        "CREATE (:C)-[:R {v: $p}]->(:D)",
        "MATCH (a:A), (b:B) CREATE (a)-[:R {v: $p}]->(b)",
        "MATCH ()-[r:R]->() SET r.v = $p",
    ],
)
def test_a_large_written_value_is_copied_once_into_its_row(tmp_path: Path, query: str, in_memory: bool) -> None:
    """Storing a str parameter of some 100 MB holds the row encoded from it once (the str read in place, the row
    bound in place), SQLite's record of that row and, in memory, the pages that store it: two copies to a file,
    three in memory, not one more for each layer it passes through (before, the engine held a copy of the str,
    SQLite bound a copy of the row, a relationship made after a MATCH was copied once more into the
    transaction's held rows, and the row's pages filled the file's page cache on their way out)."""
    folder = "" if in_memory else str(tmp_path)
    done = subprocess.run(
        [sys.executable, "-c", WRITE_PEAK, query, folder], capture_output=True, text=True, check=False
    )
    assert (done.returncode, done.stderr) == (0, "")
    size, growth = map(int, done.stdout.split())
    copies = 3 if in_memory else 2
    assert growth < (copies + 0.2) * size, (size, growth)


@pytest.mark.parametrize("text", ["x" * 1000, "é" * 1000, "x" * 10], ids=["ascii", "not ascii", "short"])
def test_a_str_parameter_is_held_only_while_a_call_uses_it(tmp_path: Path, text: str) -> None:
    """A long str parameter is read in place (its UTF-8 bytes, not a copy) and the engine holds the str while it
    does: once each call is over, whether it wrote the str, read it back, failed, or ran in a transaction, the
    str's reference count is what it was, and what was written is the str."""
    before = sys.getrefcount(text)
    calls = [
        ("CREATE (:T {v: $p})", None),
        ("MATCH (t:T) WHERE t.v = $p RETURN t.v AS v, size($p) AS n", None),
        ("MATCH (t:T) SET t.w = $p, t.l = [$p, $p] MERGE (:U {v: $p})", None),
        ("MATCH (t:T), (u:U) CREATE (t)-[:R {v: $p}]->(u)", None),
        ("RETURN $p AS v, 1 / size($p + $p) AS z", None),
        ("RETURN $p AS v, $p - 1 AS z", "cannot apply `-` to String"),
    ]
    with quillmere.Database(str(tmp_path / "t.db")) as db:
        for query, error in calls:
            if error is None:
                db.execute(query, {"p": text})
            else:
                with pytest.raises(quillmere.QuillbaseError, match=error):
                    db.execute(query, {"p": text})
            assert sys.getrefcount(text) == before, query
        assert db.query("UNWIND $l AS x RETURN count(x) AS n", {"l": [text, text]}) == [{"n": 2}]
        assert sys.getrefcount(text) == before
        with db.begin_write() as tx:
            tx.execute("MATCH (t:T) SET t.x = $p", {"p": text})
            assert sys.getrefcount(text) == before
        assert db.query("MATCH (t:T), (u:U) RETURN t.v = $p AND t.w = $p AND t.x = $p AND u.v = $p AS same, "
                        "t.l AS l", {"p": text}) == [{"same": True, "l": [text, text]}]
        assert db.query("MATCH ()-[r:R]->() RETURN r.v AS v") == [{"v": text}]
    assert sys.getrefcount(text) == before


def test_a_str_a_running_statement_reads_outlives_the_callers_references() -> None:
    """A statement running on one thread (without the interpreter lock) goes on reading a str parameter in place
    after every reference the caller had to it is gone: the engine holds one of its own."""
    params = {"p": "y" * 200_000 + "é"}
    expected = len(params["p"].encode())  # size() counts UTF-8 bytes
    rows: list[object] = []

    def body() -> None:
        database = quillmere.Database.open_memory()
        rows.extend(database.query("UNWIND range(1, 200000) AS i RETURN sum(size($p)) AS n, max($p) = $p AS same",
                                   params))
        database.close()

    text = params["p"]
    held = sys.getrefcount(text)
    thread = threading.Thread(target=body)
    thread.start()
    while sys.getrefcount(text) == held and thread.is_alive():
        time.sleep(0.0001)  # until the engine holds the str
    params["p"] = None
    del text
    thread.join()
    assert rows == [{"n": 200_000 * expected, "same": True}]
