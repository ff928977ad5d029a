"""Explicit transactions: the handle lent by the Database and given back, with-blocks, statements inside one
transaction, index methods, full-text search, and transactions on threads."""

import gc
import re
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

import pytest

import quillmere
from conftest import internal_fault_of, run_in_thread


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    db.execute("CREATE (:Person {name: 'Ann'})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob'})")
    assert db.query("MATCH (n:Person) RETURN id(n) AS id ORDER BY id") == [{"id": 1}, {"id": 2}]
    return db


def names(database: quillmere.Database | quillmere.ReadTransaction | quillmere.WriteTransaction) -> list[str]:
    return [row["name"] for row in database.query("MATCH (n:Person) RETURN n.name AS name ORDER BY name")]


# ---- lending the handle ----

ENDINGS: dict[str, Callable[[Any], Any]] = {
    "commit": lambda tx: tx.commit(),
    "rollback": lambda tx: tx.rollback(),
    "exit": lambda tx: tx.__exit__(None, None, None),
}


@pytest.mark.parametrize(
    ("begin", "ending"),
    [("begin_write", "commit"), ("begin_write", "rollback"), ("begin_write", "exit"), ("begin_read", "commit"),
     ("begin_read", "exit")],
)
def test_the_database_is_closed_while_lent_and_open_again_after(
    people: quillmere.Database, begin: str, ending: str
) -> None:
    tx = getattr(people, begin)()
    assert repr(people) == "Database(<closed>)"
    for refused in (lambda: people.query("RETURN 1 AS x"), lambda: people.execute("RETURN 1 AS x"),
                    lambda: people.snapshot_to("never.db")):
        with pytest.raises(RuntimeError) as info:
            refused()
        assert str(info.value) == "database is closed"
    for again in (people.begin_read, people.begin_write):
        with pytest.raises(RuntimeError) as info:
            again()
        assert str(info.value) == "database is closed or already in a transaction"
    assert people.close() is None  # does nothing while lent
    assert people.__exit__() is False
    assert names(tx) == ["Ann", "Bob"]  # the transaction goes on

    ENDINGS[ending](tx)
    assert repr(people) == "Database(':memory:')"
    assert people.query("RETURN 1 AS x") == [{"x": 1}]
    finished_calls = [tx.commit, lambda: tx.query("RETURN 1 AS x")]
    if begin == "begin_write":
        finished_calls += [tx.rollback, lambda: tx.execute("RETURN 1 AS x"), lambda: tx.create_index("A", "b")]
    for finished in finished_calls:
        with pytest.raises(RuntimeError) as info:
            finished()
        assert str(info.value) == "transaction is already finished"
    assert tx.__exit__(KeyError, None, None) is False
    assert tx.__enter__() is tx
    assert repr(people) == "Database(':memory:')"


def test_a_second_transaction_runs_after_the_first_gave_the_handle_back(people: quillmere.Database) -> None:
    first = people.begin_write()
    first.execute("CREATE (:Person {name: 'Cy'})")
    first.commit()
    second = people.begin_read()
    assert names(second) == ["Ann", "Bob", "Cy"]
    second.commit()
    people.close()  # after the handle came back, close closes again
    assert repr(people) == "Database(<closed>)"


def test_finished_transactions_convert_their_arguments_first(people: quillmere.Database) -> None:
    tx = people.begin_write()
    tx.commit()
    cases: list[tuple[Callable[[], Any], type[BaseException], str]] = [
        (lambda: tx.execute("RETURN $p AS p", {"p": {1}}), ValueError, "unsupported property type: set"),
        (lambda: tx.query("RETURN 1", []), TypeError, "argument 'params': 'list' object is not an instance of 'dict'"),
        (lambda: tx.create_index("Person", 5), TypeError,
         "argument 'property': 'int' object is not an instance of 'str'"),
        (lambda: tx.create_composite_index("Person", "name"), TypeError,
         "argument 'properties': a str cannot be taken as a list; pass a list or tuple of items"),
        (lambda: tx.create_composite_index("Person", ["name", None]), TypeError,
         "argument 'properties': 'None' is not an instance of 'str'"),
        (lambda: tx.create_fulltext_index_word_multi("Doc", 7), TypeError,
         "argument 'properties': 'int' object is not an instance of 'Sequence'"),
        (lambda: tx.drop_composite_index("Person", ("name",)), RuntimeError, "transaction is already finished"),
    ]
    read = people.begin_read()
    read.commit()
    cases.append((lambda: read.query("RETURN $p AS p", {"p": (1, 2)}), ValueError, "unsupported property type: tuple"))
    for call, error, text in cases:
        with pytest.raises(error) as info:
            call()
        assert str(info.value) == text


@pytest.mark.parametrize(
    ("call", "text"),
    [
        (lambda tx: tx.create_index("Person"),
         "WriteTransaction.create_index() missing 1 required positional argument: 'property'"),
        (lambda tx: tx.execute("RETURN 1", None, 3),
         "WriteTransaction.execute() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda tx: tx.__exit__(_exc_type=KeyError),
         "WriteTransaction.__exit__() got an unexpected keyword argument '_exc_type'"),
        (lambda tx: tx.create_composite_index("Person", label="Person"),
         "WriteTransaction.create_composite_index() got multiple values for argument 'label'"),
    ],
)
def test_bad_calls_leave_the_transaction_open(people: quillmere.Database, call, text: str) -> None:
    tx = people.begin_write()
    with pytest.raises(TypeError) as info:
        call(tx)
    assert str(info.value) == text
    tx.execute("CREATE (:Person {name: 'Cy'})")
    tx.commit()
    assert names(people) == ["Ann", "Bob", "Cy"]


# ---- with-blocks and statements ----


def test_a_write_block_commits_or_rolls_back_and_reraises(people: quillmere.Database) -> None:
    with pytest.raises(KeyError, match="boom"):
        with people.begin_write() as tx:
            tx.execute("CREATE (:Person {name: 'Cy'})")
            assert names(tx) == ["Ann", "Bob", "Cy"]
            raise KeyError("boom")
    assert repr(people) == "Database(':memory:')"
    assert names(people) == ["Ann", "Bob"]

    with people.begin_write() as tx:
        tx.execute("CREATE (:Person {name: 'Di'})")
    assert names(people) == ["Ann", "Bob", "Di"]

    # Only the first argument decides, by keyword as well.
    tx = people.begin_write()
    tx.execute("CREATE (:Person {name: 'Ed'})")
    assert tx.__exit__(exc_type=ValueError) is False
    assert names(people) == ["Ann", "Bob", "Di"]


def test_a_read_block_commits_also_when_raising(people: quillmere.Database) -> None:
    with pytest.raises(KeyError):
        with people.begin_read() as tx:
            assert names(tx) == ["Ann", "Bob"]
            raise KeyError("boom")
    assert repr(people) == "Database(':memory:')"
    with pytest.raises(RuntimeError, match="transaction is already finished"):
        tx.query("RETURN 1 AS x")


def test_a_read_transaction_refuses_writes_and_stays_usable(people: quillmere.Database) -> None:
    tx = people.begin_read()
    with pytest.raises(quillmere.QuillbaseError) as info:
        tx.query("CREATE (:Person {name: 'Cy'})")
    assert type(info.value) is quillmere.QuillbaseError
    assert str(info.value).startswith(
        "transaction error: write operations are not permitted inside a read transaction"
    )
    assert names(tx) == ["Ann", "Bob"]
    tx.commit()
    assert names(people) == ["Ann", "Bob"]


@pytest.mark.parametrize("method", ["query", "execute"])
def test_write_query_and_execute_both_write(people: quillmere.Database, method: str) -> None:
    tx = people.begin_write()
    rows = getattr(tx, method)("CREATE (n:Person {name: $name}) RETURN n.name AS name", {"name": "Cy"})
    assert rows == [{"name": "Cy"}]
    assert names(tx) == ["Ann", "Bob", "Cy"]
    tx.commit()
    assert names(people) == ["Ann", "Bob", "Cy"]


def test_a_failed_statement_changes_nothing_and_the_transaction_goes_on(people: quillmere.Database) -> None:
    tx = people.begin_write()
    tx.execute("CREATE (:Person {name: 'Cy'})")
    with pytest.raises(quillmere.ParseError, match="cannot apply `\\+` to String and Integer"):
        tx.execute("UNWIND [1, 'a'] AS x CREATE (:Person {name: 'Di', v: x + 1})")
    assert names(tx) == ["Ann", "Bob", "Cy"]
    tx.execute("CREATE (:Person {name: 'Ed'})")
    tx.commit()
    assert names(people) == ["Ann", "Bob", "Cy", "Ed"]


PART_WAY = (
    "UNWIND [1, 2, 0] AS x CREATE (a:X {v: x})-[:R]->(:Y) "
    "WITH a, x RETURN CASE x WHEN 0 THEN toInteger([x]) ELSE x END"
)


def test_a_statement_failing_part_way_in_a_with_block_is_not_committed(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        with pytest.raises(quillmere.ParseError, match=r"toInteger\(\): invalid argument type List"):
            tx.execute(PART_WAY)
    assert people.query("MATCH (n) RETURN count(n) AS nodes") == [{"nodes": 2}]
    assert people.query("MATCH ()-[r]->() RETURN count(r) AS rels") == [{"rels": 1}]
    assert people.execute("CREATE (n) RETURN id(n) AS id") == [{"id": 3}]


def test_a_failed_batch_changes_nothing(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        with pytest.raises(quillmere.ParseError, match="cannot be stored as properties"):
            tx.batch_create_edges("R", [(1, 2, {"w": 1}), (2, 1, {"m": {"deep": 1}})])
        assert tx.query("MATCH ()-[r:R]->() RETURN count(r) AS rels") == [{"rels": 0}]
    assert people.query("MATCH ()-[r:R]->() RETURN count(r) AS rels") == [{"rels": 0}]


@pytest.mark.parametrize("begin", ["begin_write", "begin_read"])
def test_a_dropped_transaction_rolls_back_and_gives_the_handle_back(tmp_path: Path, begin: str) -> None:
    path = str(tmp_path / "dropped.db")
    with quillmere.Database(path) as database:
        database.execute("CREATE (:Person {name: 'Ann'})")
    database = quillmere.Database(path)
    tx = getattr(database, begin)()
    if begin == "begin_write":
        tx.execute("CREATE (:Person {name: 'Cy'})")
    assert repr(database) == "Database(<closed>)"
    del tx
    assert repr(database) == f"Database('{path}')"
    assert names(database) == ["Ann"]
    # The lock went with the transaction: another connection writes at once, and so does this one.
    with quillmere.Database(path, busy_timeout_ms=0) as other:
        other.execute("CREATE (:Person {name: 'Di'})")
    database.execute("CREATE (:Person {name: 'Ed'})")
    with database.begin_write() as again:
        again.execute("CREATE (:Person {name: 'Fay'})")
    assert names(database) == ["Ann", "Di", "Ed", "Fay"]
    database.close()


def test_a_transaction_dropped_in_a_reference_cycle_gives_the_handle_back_when_collected(
    people: quillmere.Database,
) -> None:
    holder: list[Any] = [people.begin_write()]
    holder.append(holder)  # only the collector can free it
    holder[0].execute("CREATE (:Person {name: 'Cy'})")
    del holder
    gc.collect()
    assert names(people) == ["Ann", "Bob"]


# ---- relationships written inside a transaction ----

# (statement run after three statements each linked a new leaf to the hub, its rows, relationships left)
HUB_READS = [
    ("MATCH (:Hub)<-[:R]-(x) RETURN count(x) AS n", [{"n": 3}], 3),
    ("MATCH (:Leaf {i: 1})-[:R*2]-(x:Leaf) RETURN x.i AS i ORDER BY i", [{"i": 2}, {"i": 3}], 3),
    ("MATCH p = shortestPath((a:Leaf {i: 1})-[:R*]-(b:Leaf {i: 3})) RETURN length(p) AS n", [{"n": 2}], 3),
    ("MATCH (h:Hub) DETACH DELETE h WITH count(*) AS done MATCH (x:Leaf)-[:R]-() RETURN count(x) AS n",
     [{"n": 0}], 0),
]


@pytest.mark.parametrize(("query", "expected", "kept"), HUB_READS)
def test_a_transaction_reads_the_relationships_its_statements_created(
    db: quillmere.Database, query: str, expected: list[dict[str, Any]], kept: int
) -> None:
    db.execute("CREATE (:Hub)")
    with db.begin_write() as tx:
        for i in (1, 2, 3):
            tx.execute("MATCH (h:Hub) CREATE (:Leaf {i: $i})-[:R]->(h)", {"i": i})
        assert tx.query(query) == expected
    assert db.query("MATCH (:Leaf)-[r:R]->() RETURN count(r) AS n") == [{"n": kept}]


def test_a_failed_statement_and_a_rollback_leave_none_of_their_relationships(db: quillmere.Database) -> None:
    count = "MATCH (:Hub)<-[:R]-(x) RETURN count(x) AS n"
    db.execute("CREATE (:Hub)")
    tx = db.begin_write()
    tx.execute("MATCH (h:Hub) CREATE (:Leaf)-[:R]->(h)")
    with pytest.raises(quillmere.QuillbaseError, match=re.escape("toInteger(): invalid argument type List")):
        tx.execute("MATCH (h:Hub) CREATE (:Leaf)-[:R]->(h) WITH h MATCH (h)<-[:R]-(x) RETURN toInteger([count(x)])")
    assert tx.query(count) == [{"n": 1}]
    tx.commit()
    tx = db.begin_write()
    tx.execute("MATCH (h:Hub) UNWIND range(1, 5) AS i CREATE (:Leaf)-[:R]->(h)")
    assert tx.query(count) == [{"n": 6}]
    tx.rollback()
    assert db.query(count) == [{"n": 1}]
    assert db.query("MATCH (x:Leaf) RETURN count(x) AS n") == [{"n": 1}]


# ---- index methods ----


def test_index_methods_change_the_catalogue_inside_the_transaction(people: quillmere.Database) -> None:
    tx = people.begin_write()
    tx.create_index("Person", "name")
    tx.create_composite_index("Person", ["age", "name"])
    tx.create_fulltext_index_word_multi("Doc", ["title", "body"])
    with pytest.raises(quillmere.QuillbaseError) as info:
        tx.create_index("Person", "name")
    assert str(info.value) == "index already exists: :Person(name)"
    tx.execute("CREATE (:Person {name: 'Cy'})")  # the transaction goes on
    indexes = tx.query("CALL db.indexes()")
    assert indexes[-2:] == [
        {"label": "Doc", "property": "title", "kind": "fulltext_word"},
        {"label": "Doc", "property": "body", "kind": "fulltext_word"},
    ]
    assert [row["property"] for row in indexes if row["label"] == "Person"] == ["name", "age", "name"]
    assert tx.query("CALL db.counts()") == [
        {"kind": "label", "name": "Person", "count": 3},
        {"kind": "edge_type", "name": "KNOWS", "count": 1},
    ]
    tx.commit()
    assert people.query("CALL db.indexes()") == indexes
    assert people.query("MATCH (n:Person {name: 'Cy'}) RETURN n.name AS name") == [{"name": "Cy"}]


def test_a_tuple_of_properties_is_taken_as_the_list(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        tx.create_composite_index("Person", ("name", "age"))
        with pytest.raises(quillmere.QuillbaseError):
            tx.create_composite_index("Person", ["name", "age"])  # the same index
        tx.drop_composite_index("Person", ("name", "age"))
        tx.create_composite_index("Person", ["name", "age"])
    assert people.query("CALL db.indexes()") == [
        {"label": "Person", "property": "name", "kind": "btree"},
        {"label": "Person", "property": "age", "kind": "btree"},
    ]


@pytest.mark.parametrize(
    ("method", "properties", "text"),
    [
        ("create_fulltext_index_word_multi", [],
         "invalid index definition: a full-text index needs at least one property; the property list is empty"),
        ("create_fulltext_index_word_multi", ["title", "title"],
         "invalid index definition: duplicate property in full-text index: title"),
        ("create_composite_index", [], "invalid index definition: property list cannot be empty"),
        ("create_composite_index", ["name", "name"], "invalid index definition: duplicate property in composite index: name"),
        ("drop_composite_index", [], "invalid index definition: property list cannot be empty"),
    ],
)
def test_property_lists_without_a_property_or_with_one_twice_are_refused(
    people: quillmere.Database, method: str, properties: list[str], text: str
) -> None:
    with people.begin_write() as tx:
        # The same lists are refused alike whether or not the label already has indexes.
        tx.create_fulltext_index_word_multi("Doc", ["title"])
        tx.create_composite_index("Person", ["name"])
        for label in ("Doc", "Person", "Fresh"):
            with pytest.raises(quillmere.QuillbaseError) as info:
                getattr(tx, method)(label, properties)
            assert str(info.value) == text
        tx.execute("CREATE (:Person {name: 'Cy'})")  # the transaction goes on
    assert len(people.query("CALL db.indexes()")) == 2


@pytest.mark.parametrize(
    ("create", "drop", "kind"),
    [
        ("create_index", "drop_index", "btree"),
        ("create_fulltext_index", "drop_fulltext_index", "fulltext"),
        ("create_fulltext_index_ci", "drop_fulltext_index", "fulltext_ci"),
        ("create_fulltext_index_word", "drop_fulltext_index", "fulltext_word"),
    ],
)
def test_each_index_kind_is_created_and_dropped(people: quillmere.Database, create: str, drop: str, kind: str) -> None:
    with people.begin_write() as tx:
        getattr(tx, create)("Person", "name")
    assert people.query("CALL db.indexes()") == [{"label": "Person", "property": "name", "kind": kind}]
    with people.begin_write() as tx:
        getattr(tx, drop)("Person", "name")
        assert tx.query("CALL db.indexes()") == []
        with pytest.raises(quillmere.QuillbaseError):
            getattr(tx, drop)("Person", "name")
    assert people.query("CALL db.indexes()") == []


def test_an_index_made_in_a_rolled_back_transaction_is_gone(people: quillmere.Database) -> None:
    tx = people.begin_write()
    tx.create_index("Person", "name")
    assert people.__exit__() is False  # the lent database ignores it
    tx.rollback()
    assert people.query("CALL db.indexes()") == []
    # The plans made while the index existed are not reused without it.
    assert people.query("MATCH (n:Person {name: 'Bob'}) RETURN n.name AS name") == [{"name": "Bob"}]


# ---- full-text search ----


@pytest.fixture
def docs(db: quillmere.Database) -> quillmere.Database:
    with db.begin_write() as tx:
        tx.create_fulltext_index_word_multi("Doc", ["title", "body"])
        tx.execute(
            "UNWIND $docs AS d CREATE (:Doc {title: d.title, body: d.body, author: d.author})",
            {
                "docs": [
                    {"title": "Graphs", "body": "a graph of graph nodes and graph edges", "author": "Ann"},
                    {"title": "Tables", "body": "rows and columns", "author": "Bob"},
                    {"title": "Mixed", "body": "one graph among many tables", "author": "Cy"},
                ]
            },
        )
    return db


@pytest.mark.parametrize("prop", ["body", "*"])
def test_fts_search_ranks_the_matching_docs(docs: quillmere.Database, prop: str) -> None:
    with docs.begin_read() as tx:
        rows = tx.query(
            "CALL fts.search('Doc', $prop, 'graph') YIELD node, score RETURN node.title AS title, score",
            {"prop": prop},
        )
    assert [row["title"] for row in rows] == ["Graphs", "Mixed"]
    assert rows[0]["score"] > rows[1]["score"]


def test_fts_search_over_an_uncovered_property_names_it(docs: quillmere.Database) -> None:
    with docs.begin_read() as tx:
        with pytest.raises(quillmere.QuillbaseError) as info:
            tx.query("CALL fts.search('Doc', 'author', 'Ann')")
    assert str(info.value) == "index not found: :Doc(author)\n  hint: no fulltext index covers this (label, property)"


@pytest.mark.parametrize(
    ("where", "found"),
    [
        ("n.name CONTAINS 'nn'", ["Ann"]),
        ("n.name STARTS WITH 'Bo'", ["Bob"]),
        ("n.name ENDS WITH 'ob'", ["Bob"]),
        ("n.name CONTAINS 'ann'", []),  # case-sensitive trigrams
    ],
)
def test_trigram_index_answers_string_predicates(people: quillmere.Database, where: str, found: list[str]) -> None:
    with people.begin_write() as tx:
        tx.create_fulltext_index("Person", "name")
        rows = tx.query(f"MATCH (n:Person) WHERE {where} RETURN n.name AS name ORDER BY name")
    assert [row["name"] for row in rows] == found
    assert people.query(f"MATCH (n:Person) WHERE {where} RETURN n.name AS name ORDER BY name") == rows


# ---- threads ----


def test_begin_write_waits_for_another_threads_commit_without_stalling_it(tmp_path: Path) -> None:
    path = str(tmp_path / "shared.db")
    # Opened before the other thread takes the write lock: opening waits for it too.
    database = quillmere.Database(path, busy_timeout_ms=3000)
    began = threading.Event()
    committed_at: list[float] = []

    def other_writer() -> None:
        other = quillmere.Database(path)
        other_tx = other.begin_write()
        began.set()
        time.sleep(0.3)  # this thread needs the interpreter lock back to go on
        other_tx.execute("CREATE (:Person {name: 'Other'})")
        other_tx.commit()
        committed_at.append(time.monotonic())
        other.close()

    thread = threading.Thread(target=other_writer)
    thread.start()
    try:
        assert began.wait(5)
        tx = database.begin_write()
        begun_at = time.monotonic()
    finally:
        thread.join()
    assert committed_at and committed_at[0] <= begun_at
    assert names(tx) == ["Other"]
    tx.execute("CREATE (:Person {name: 'Mine'})")
    tx.commit()
    assert names(database) == ["Mine", "Other"]


def test_begin_write_past_the_busy_timeout_leaves_the_database_open(tmp_path: Path) -> None:
    path = str(tmp_path / "locked.db")
    holder = quillmere.Database(path)
    waiter = quillmere.Database(path, busy_timeout_ms=50)
    held = holder.begin_write()
    for _ in range(2):
        with pytest.raises(quillmere.StorageError, match="database is locked"):
            waiter.begin_write()
        assert repr(waiter) == f"Database('{path}')"
        assert waiter.query("RETURN 1 AS x") == [{"x": 1}]
    held.rollback()
    with waiter.begin_write() as tx:
        tx.execute("CREATE (:Person {name: 'Ann'})")
    assert names(waiter) == ["Ann"]
    assert names(holder) == ["Ann"]


@pytest.mark.parametrize(
    "call",
    [
        lambda tx: tx.query("RETURN 1 AS x"),
        lambda tx: tx.commit(),
        lambda tx: tx.rollback(),
        lambda tx: tx.create_index("Person", "name"),
        lambda tx: tx.__enter__(),
        lambda tx: tx.__exit__(),
    ],
)
def test_transaction_calls_from_another_thread_raise_the_internal_fault(people: quillmere.Database, call) -> None:
    tx = people.begin_write()
    fault = internal_fault_of(run_in_thread(lambda: call(tx)))
    assert "_quillmere.WriteTransaction is unsendable, but sent to another thread" in str(fault)
    assert names(tx) == ["Ann", "Bob"]  # still active here
    tx.commit()
    assert repr(people) == "Database(':memory:')"


@pytest.mark.parametrize("begin", ["begin_write", "begin_read"])
def test_a_transaction_released_on_another_thread_gives_the_handle_back(tmp_path: Path, begin: str) -> None:
    reported: list[str] = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda info: reported.append(str(info.exc_value))
    path = str(tmp_path / "kept.db")
    database = quillmere.Database(path)
    try:
        holder = [getattr(database, begin)()]
        holder[0].query("CREATE (:Person {name: 'Cy'})" if begin == "begin_write" else "MATCH (n) RETURN n")
        assert run_in_thread(lambda: holder.pop()) is None
        gc.collect()
    finally:
        sys.unraisablehook = old_hook
    assert reported == []
    assert repr(database) == f"Database('{path}')"
    with quillmere.Database(path, busy_timeout_ms=0) as other:
        other.execute("CREATE (:Person {name: 'Di'})")
    database.execute("CREATE (:Person {name: 'Ed'})")
    assert names(database) == ["Di", "Ed"]
    database.close()


# ---- dropped on another thread: the transaction ends and the file is free for others ----

# Another process writes to the file, waiting at most 100 ms for its lock, then checkpoints the whole log, which a
# reader's snapshot would hold back. It prints the :X nodes it sees (what the dropped transactions wrote) and
# whether the checkpoint was kept from finishing.
SECOND_WRITER = """
import sqlite3
import sys
import quillmere

with quillmere.Database(sys.argv[1], busy_timeout_ms=100) as database:
    database.execute("CREATE (:Y)")
    print(database.query("MATCH (x:X) RETURN count(x) AS n")[0]["n"])
checkpoint = sqlite3.connect(sys.argv[1], timeout=0.1)
print(checkpoint.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()[0])
checkpoint.close()
"""


def worker_raises_with_a_write_open(path: str) -> None:
    def work() -> None:
        database = quillmere.Database(path)
        tx = database.begin_write()
        tx.execute("CREATE (:X)")
        raise ValueError("the worker failed")

    with ThreadPoolExecutor(max_workers=1) as pool:
        future = pool.submit(work)
        with pytest.raises(ValueError, match="the worker failed"):
            future.result()
    del future  # its exception holds the worker's frame, and with it the objects
    gc.collect()


def handed_over_with_an_open(begin: str) -> Callable[[str], None]:
    def drop(path: str) -> None:
        database = quillmere.Database(path)
        tx = getattr(database, begin)()
        tx.query("CREATE (:X)" if begin == "begin_write" else "MATCH (n) RETURN count(n)")
        handed = [database, tx]
        del database, tx
        assert run_in_thread(handed.clear) is None

    return drop


def cycle_collected_on_another_thread(path: str) -> None:
    database = quillmere.Database(path)
    tx = database.begin_write()
    tx.execute("CREATE (:X)")
    cycle: list[Any] = [database, tx]
    cycle.append(cycle)
    del database, tx, cycle
    assert run_in_thread(gc.collect) is None


@pytest.mark.parametrize(
    "drop",
    [
        worker_raises_with_a_write_open,
        handed_over_with_an_open("begin_write"),
        handed_over_with_an_open("begin_read"),
        cycle_collected_on_another_thread,
    ],
    ids=["worker raises", "handed over writing", "handed over reading", "cycle collected"],
)
def test_a_transaction_and_database_dropped_on_another_thread_free_the_file(
    tmp_path: Path, drop: Callable[[str], None]
) -> None:
    path = str(tmp_path / "dropped.db")
    quillmere.Database(path).close()
    reported: list[str] = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda info: reported.append(str(info.exc_value))
    gc.disable()  # no collection but the one a case asks for, on the thread it names
    try:
        drop(path)
    finally:
        gc.enable()
        sys.unraisablehook = old_hook
    done = subprocess.run(
        [sys.executable, "-c", SECOND_WRITER, path], capture_output=True, text=True, timeout=60, check=False
    )
    assert (done.returncode, done.stderr, done.stdout.split()) == (0, "", ["0", "0"])
    assert reported == []


def test_begin_inside_a_call_on_the_same_database_is_an_internal_fault(people: quillmere.Database) -> None:
    class Reentrant:
        def __index__(self) -> int:
            people.begin_write()
            return 1

    with pytest.raises(BaseException) as info:
        people.query("RETURN $x AS x", {"x": Reentrant()})
    assert str(internal_fault_of(info.value)) == "Already borrowed"
    assert names(people) == ["Ann", "Bob"]  # the handle never left
