"""The Database object: path rules, printable forms, close and `with`, snapshots, foreign and newer files, the
thread binding, the interpreter lock released while the engine waits, and opens beside other processes."""

import gc
import os
import sqlite3
import stat
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import quillmere
from conftest import internal_fault_of, run_in_thread


@pytest.fixture
def in_tmp(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    monkeypatch.chdir(tmp_path)
    return tmp_path.resolve()


def test_a_bare_new_name_opens_at_its_realpath_owner_only(in_tmp: Path) -> None:
    with quillmere.Database("new.db") as database:
        assert repr(database) == f"Database('{in_tmp / 'new.db'}')"
    assert stat.S_IMODE(os.stat(in_tmp / "new.db").st_mode) == 0o600


@pytest.mark.parametrize(
    ("given", "opened"),
    [
        ("sub/./x.db", "sub/x.db"),
        ("sub/../y.db", "y.db"),
        ("sub//z.db/", "sub/z.db"),  # a trailing separator still names the file
        ("link/w.db", "sub/w.db"),  # the parent is resolved through the link
    ],
)
def test_new_paths_resolve_through_their_parent(in_tmp: Path, given: str, opened: str) -> None:
    (in_tmp / "sub").mkdir()
    (in_tmp / "link").symlink_to(in_tmp / "sub")
    with quillmere.Database(given) as database:
        assert repr(database) == f"Database('{in_tmp / opened}')"
    assert (in_tmp / opened).is_file()


def test_an_existing_path_through_a_link_opens_its_target(in_tmp: Path) -> None:
    quillmere.Database("real.db").close()
    (in_tmp / "alias.db").symlink_to(in_tmp / "real.db")
    with quillmere.Database("alias.db") as database:
        assert repr(database) == f"Database('{in_tmp / 'real.db'}')"


@pytest.mark.parametrize(
    ("given", "error", "message"),
    [
        ("", ValueError, "invalid path '': no filename"),
        ("gone/..", ValueError, "invalid path 'gone/..': No such file or directory"),
        ("missing/dir/x.db", ValueError, "invalid path 'missing/dir/x.db': No such file or directory"),
        ("bad\0name.db", ValueError, "invalid path 'bad\0name.db': embedded null byte"),
    ],
)
def test_bad_paths_open_nothing(in_tmp: Path, given: str, error: type[Exception], message: str) -> None:
    (in_tmp / "plain.txt").write_text("x")
    with pytest.raises(error) as info:
        quillmere.Database(given)
    assert str(info.value) == message
    assert sorted(os.listdir(in_tmp)) == ["plain.txt"]


def test_close_repr_and_with(in_tmp: Path) -> None:
    database = quillmere.Database.open_memory()
    assert repr(database) == "Database(':memory:')"
    assert database.close() is None
    assert repr(database) == "Database(<closed>)"
    assert database.close() is None
    with pytest.raises(RuntimeError, match="^database is closed$"):
        database.query("RETURN 1")
    with pytest.raises(RuntimeError, match="^database is closed$"):
        database.snapshot_to("snap.db")
    with database as same:  # entering a closed object succeeds
        assert same is database

    with pytest.raises(KeyError):
        with quillmere.Database("w.db") as opened:
            held = opened
            raise KeyError("passes through")
    assert repr(held) == "Database(<closed>)"


def test_in_memory_databases_are_separate_objects() -> None:
    first = quillmere.Database.open_memory()
    second = quillmere.Database.open_memory()
    assert first is not second
    first.close()
    assert repr(second) == "Database(':memory:')"


def test_the_memory_name_opens_a_private_in_memory_database(in_tmp: Path) -> None:
    """":memory:" names no file, as for sqlite3: each such database is private and empty, and takes the limits."""
    first = quillmere.Database(":memory:")
    second = quillmere.Database(path=":memory:", max_result_rows=1)
    assert repr(first) == repr(second) == "Database(':memory:')"
    first.execute("CREATE (:A), (:A)")
    assert len(first.query("MATCH (a:A) RETURN a")) == 2
    assert second.query("MATCH (a) RETURN count(a) AS n") == [{"n": 0}]
    with pytest.raises(quillmere.QuillbaseError, match="exceeded maximum of 1 rows$"):
        second.query("UNWIND [1, 2] AS i RETURN i")
    first.close()
    second.close()
    assert os.listdir(in_tmp) == []


class FsPath:
    """An os.PathLike of the program's own, which is neither a str nor a pathlib path."""

    def __init__(self, path: Any) -> None:
        self.path = path

    def __fspath__(self) -> Any:
        return self.path


@pytest.mark.parametrize(
    "make",
    [
        lambda text: Path(text),
        lambda text: Path(text).absolute(),
        lambda text: os.fsencode(text),
        lambda text: FsPath(text),
        lambda text: FsPath(os.fsencode(os.path.abspath(text))),
    ],
    ids=["relative Path", "absolute Path", "bytes", "PathLike of str", "PathLike of bytes"],
)
def test_paths_are_taken_as_os_fspath_takes_them(in_tmp: Path, make: Callable[[str], Any]) -> None:
    (in_tmp / "copies").mkdir()
    with quillmere.Database(make("p.db")) as database:
        assert repr(database) == f"Database('{in_tmp / 'p.db'}')"
        database.execute("CREATE (:A)")
        database.snapshot_to(make("copies/p.db"))
    with quillmere.Database(in_tmp / "copies" / "p.db") as copy:
        assert copy.query("MATCH (a:A) RETURN count(a) AS n") == [{"n": 1}]


@pytest.mark.parametrize(
    ("given", "message"),
    [
        (3, "argument 'path': expected str, bytes or os.PathLike object, not int"),
        (None, "argument 'path': expected str, bytes or os.PathLike object, not NoneType"),
        (FsPath(3), "argument 'path': expected FsPath.__fspath__() to return str or bytes, not int"),
    ],
)
def test_other_path_objects_are_refused(in_tmp: Path, given: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        quillmere.Database(given)
    assert str(info.value) == message
    with quillmere.Database.open_memory() as database, pytest.raises(TypeError) as info:
        database.snapshot_to(given)
    assert str(info.value) == message
    assert os.listdir(in_tmp) == []


def make_foreign(path: Path) -> None:
    con = sqlite3.connect(path)
    con.execute("PRAGMA application_id = 7")
    con.execute("CREATE TABLE t (x)")
    con.commit()
    con.close()


def make_unstamped(*statements: str) -> Callable[[Path], None]:
    """Another program's file without an application id, holding tables of its own."""

    def make(path: Path) -> None:
        con = sqlite3.connect(path)
        for statement in statements:
            con.execute(statement)
        con.commit()
        con.close()

    return make


UNSTAMPED = (
    "file is not a quillmere database (application_id=0x00000000 and tables of another schema, "
    "expected 0x514c4d52 'QLMR')"
)


def make_newer(path: Path) -> None:
    quillmere.Database(str(path)).close()
    con = sqlite3.connect(path)
    con.execute("PRAGMA user_version = 99")
    con.commit()
    con.close()


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (make_foreign, "file is not a quillmere database (application_id=0x00000007, expected 0x514c4d52 'QLMR')"),
        (make_newer, "database schema version 99 is newer than this build supports (1)"),
        (make_unstamped("CREATE TABLE notes (body TEXT)", "INSERT INTO notes VALUES ('kept')"), UNSTAMPED),
        (make_unstamped("CREATE TABLE nodes (id INTEGER PRIMARY KEY, name TEXT)", "INSERT INTO nodes VALUES (1, 'a')"),
         UNSTAMPED),
        (make_unstamped("PRAGMA journal_mode=WAL", "CREATE TABLE notes (body TEXT)"), UNSTAMPED),
    ],
    ids=["foreign", "newer", "unstamped", "unstamped-nodes", "unstamped-wal"],
)
def test_foreign_and_newer_files_are_refused_untouched(in_tmp: Path, make, message: str) -> None:
    target = in_tmp / "other.db"
    make(target)
    before = target.read_bytes()
    listing = sorted(os.listdir(in_tmp))
    with pytest.raises(quillmere.StorageError) as info:
        quillmere.Database(str(target))
    assert message in str(info.value)
    assert "\n  hint: " in str(info.value)
    assert target.read_bytes() == before
    assert sorted(os.listdir(in_tmp)) == listing


@pytest.mark.parametrize(("tree", "named"), [("nodes", " (in the table 'nodes')"), ("", "")], ids=["nodes", "schema"])
def test_a_file_with_a_damaged_page_is_refused_untouched(in_tmp: Path, tree: str, named: str) -> None:
    target = in_tmp / "damaged.db"
    with quillmere.Database(str(target)) as database:
        database.execute("UNWIND range(1, 20) AS i CREATE (:Person {name: 'p' + toString(i)})")
    raw = sqlite3.connect(target)
    page = raw.execute("SELECT rootpage FROM sqlite_master WHERE name = ?", (tree,)).fetchone() if tree else (1,)
    page_size = raw.execute("PRAGMA page_size").fetchone()[0]
    raw.close()
    damaged = bytearray(target.read_bytes())
    start = (page[0] - 1) * page_size + (0 if tree else 100)  # page 1 starts with the 100-byte file header
    damaged[start : start + 64] = b"\xff" * 64
    target.write_bytes(bytes(damaged))
    listing = sorted(os.listdir(in_tmp))
    with pytest.raises(quillmere.StorageError) as info:
        quillmere.Database(str(target))
    assert str(info.value) == (
        "storage error: database file is damaged: database disk image is malformed"
        + named
        + "\n  hint: the file was left as it was; restore it from a backup"
    )
    assert target.read_bytes() == bytes(damaged)
    assert sorted(os.listdir(in_tmp)) == listing


def test_snapshot_to_writes_an_owner_only_copy_and_refuses_an_existing_target(in_tmp: Path) -> None:
    with quillmere.Database("src.db") as database:
        assert database.snapshot_to(str(in_tmp / "copy.db")) is None
        assert stat.S_IMODE(os.stat(in_tmp / "copy.db").st_mode) == 0o600
        with pytest.raises(quillmere.StorageError) as info:
            database.snapshot_to(str(in_tmp / "copy.db"))
        assert str(info.value).endswith(
            "\n  hint: VACUUM INTO requires the destination path to not exist; pick a fresh path or delete it first"
        )
        assert "snapshot target already exists" in str(info.value)
        with pytest.raises(ValueError, match="embedded null byte"):
            database.snapshot_to("nul\0.db")
        assert repr(database).startswith("Database('")
    assert not any("nul" in name for name in os.listdir(in_tmp))
    with quillmere.Database("copy.db") as reopened:
        assert repr(reopened) == f"Database('{in_tmp / 'copy.db'}')"


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.close(),
        lambda d: d.query("RETURN 1"),
        lambda d: d.execute(cypher="RETURN 1"),
        lambda d: d.snapshot_to("never.db"),
        lambda d: repr(d),
        lambda d: d.__enter__(),
        lambda d: d.__exit__(),
    ],
)
def test_calls_from_another_thread_raise_the_internal_fault(in_tmp: Path, call) -> None:
    database = quillmere.Database.open_memory()
    fault = internal_fault_of(run_in_thread(lambda: call(database)))
    assert "_quillmere.Database is unsendable, but sent to another thread" in str(fault)
    assert repr(database) == "Database(':memory:')"  # still open, still usable here
    assert not os.path.exists("never.db")


def test_a_database_released_on_another_thread_closes_its_handle_quietly(tmp_path: Path) -> None:
    reported: list[str] = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda info: reported.append(str(info.exc_value))
    path = tmp_path / "released.db"
    try:
        holder = [quillmere.Database(str(path))]
        holder[0].execute("CREATE (:Person {name: 'Ann'})")
        assert os.path.exists(f"{path}-wal")
        assert run_in_thread(lambda: holder.pop()) is None
        gc.collect()
    finally:
        sys.unraisablehook = old_hook
    assert reported == []
    # The last connection of a file to close checkpoints its log and removes it.
    assert not os.path.exists(f"{path}-wal")


def ticks_while(action) -> tuple[int, BaseException | None]:
    """Counts how often another Python thread runs while action() runs on this one."""
    count = 0
    stop = threading.Event()

    def ticker() -> None:
        nonlocal count
        while not stop.is_set():
            count += 1
            time.sleep(0.005)

    thread = threading.Thread(target=ticker)
    thread.start()
    time.sleep(0.05)
    start = count
    error: BaseException | None = None
    try:
        action()
    except BaseException as exc:
        error = exc
    finally:
        stop.set()
        thread.join()
    return count - start, error


def test_the_interpreter_runs_on_while_open_and_execute_wait_on_a_locked_file(in_tmp: Path) -> None:
    quillmere.Database("busy.db").close()
    holder = sqlite3.connect(in_tmp / "busy.db", isolation_level=None)
    holder.execute("PRAGMA user_version = 0")  # the open must stamp the header again, so it needs the write lock
    holder.execute("BEGIN EXCLUSIVE")
    try:
        ticks, error = ticks_while(lambda: quillmere.Database("busy.db", busy_timeout_ms=600))
        assert isinstance(error, quillmere.StorageError) and "database is locked" in str(error)
        assert ticks >= 20  # about 120 ticks in 0.6 s; a held lock would allow none
    finally:
        holder.execute("ROLLBACK")
        holder.close()


# ---- opening while other processes use the file ----

# A process that says "ready" once quillmere is imported, then acts on each line of its standard input and
# answers each with a line: "ok" and the rows, or the error's type and text. "open" opens the file argv[1],
# "begin" and "commit" drive an explicit write transaction, any other line is a query run in it or alone.
PEER = """
import sys
import quillmere

database = None
tx = None
print("ready", flush=True)
for line in sys.stdin:
    command = line.strip()
    try:
        if command == "open":
            database = quillmere.Database(sys.argv[1])
            rows = []
        elif command == "begin":
            tx = database.begin_write()
            rows = []
        elif command == "commit":
            tx.commit()
            rows = []
        else:
            rows = (database if tx is None else tx).execute(command)
        print("ok", rows, flush=True)
    except Exception as error:
        print(type(error).__name__, error, flush=True)
"""


class Peer:
    """Another process with a database of its own, run one command at a time."""

    def __init__(self, path: Path) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-c", PEER, str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        assert self.answer() == "ready"

    def send(self, command: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def answer(self) -> str:
        assert self.process.stdout is not None
        return self.process.stdout.readline().strip()

    def run(self, command: str) -> str:
        self.send(command)
        return self.answer()

    def close(self) -> None:
        assert self.process.stdin is not None
        self.process.stdin.close()
        self.process.wait(timeout=30)


def test_an_existing_file_opens_while_another_process_holds_its_write_lock(in_tmp: Path) -> None:
    with quillmere.Database("shared.db") as setup:
        setup.execute("CREATE (:Person {name: 'Ann'})")
    writer = Peer(in_tmp / "shared.db")
    try:
        assert writer.run("open") == "ok []"
        assert writer.run("begin") == "ok []"
        assert writer.run("CREATE (:Person {name: 'Uncommitted'})") == "ok []"
        # Waiting for the lock would fail after a second: the writer holds it throughout the open.
        with quillmere.Database("shared.db", busy_timeout_ms=1000) as reader:
            query = "MATCH (p:Person) RETURN p.name AS name ORDER BY name"
            assert reader.query(query) == [{"name": "Ann"}]
            assert writer.run("commit") == "ok []"
            assert reader.query(query) == [{"name": "Ann"}, {"name": "Uncommitted"}]
    finally:
        writer.close()
