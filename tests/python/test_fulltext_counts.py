"""A substring count or id list over a case-sensitive trigram index is answered by the index alone (no node read)
where its matches are exactly the nodes whose name holds the substring, and by testing each node elsewhere: either
way the answer is the filter's, which a query the index cannot serve computes beside it."""

import sqlite3
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import quillmere

COUNT = "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*) AS n"
IDS = "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN id(p) AS i ORDER BY i"
# The property inside coalesce(): the planner serves no index for it.
FILTERED_COUNT = "MATCH (p:Person) WHERE coalesce(p.name) CONTAINS $s RETURN count(*) AS n"
FILTERED_IDS = "MATCH (p:Person) WHERE coalesce(p.name) CONTAINS $s RETURN id(p) AS i ORDER BY i"

# Substrings where the index's answer is exact and where it is not: too short for a trigram, exactly one trigram,
# longer; FTS5 query syntax inside the phrase (quotes, '*', a column filter, an operator); letter case; characters
# the tokenizer reads as U+FFFD; a NUL byte; the empty string.
NEEDLES = [
    "d", "do", "dor", "Dor", "DOR", "dorothy", "Dorothy", "isidor",
    '"', '"hi"', 'hi" n', "a*b", "*", "name:x", "AND", "x\ufffdy", "x\ufffey", "\uffffy", "\ufffd",
    "é", "éa", "\u00e9a\u00e9", "d\x00r", "", "zzz",
]
NAMES = [
    "Dorothy", "dorothy", "Isidor", "DORIS", "dor", 'say "hi" now', "a*b star", "AND name:x", "x\ufffdy", "x\ufffey",
    "x\uffffy", "éaé", "d\x00r",
]


def seed(db: quillmere.Database) -> None:
    with db.begin_write() as tx:
        for name in NAMES:
            tx.query("CREATE (:Person {name: $name})", {"name": name})
        tx.query("CREATE (:Person {name: 42}), (:Person {name: ['dor']}), (:Person {other: 'dor'})")
        tx.query("CREATE (:Other {name: 'dor'}), (:Person:Staff {name: 'Theodor'}), (:Staff {name: 'Endor'})")
        tx.query("CREATE (:Person {name: 'Dorian'}), (:Person {name: 'dorado'}), (:Person {name: 'Dorm'})")
        tx.commit()


def change(tx: Any) -> None:
    """Writes after the index exists: a label removed and one added, a node deleted, a name that stops being a
    string, one that becomes one, a new node."""
    tx.query("MATCH (p:Person {name: 'Dorian'}) REMOVE p:Person")
    tx.query("MATCH (p:Person:Staff) REMOVE p:Staff")
    tx.query("MATCH (s:Staff {name: 'Endor'}) SET s:Person")
    tx.query("MATCH (p:Person {name: 'dorado'}) DETACH DELETE p")
    tx.query("MATCH (p:Person {name: 'Dorm'}) SET p.name = 7")
    tx.query("MATCH (p:Person {name: 42}) SET p.name = 'Medora'")
    tx.query("CREATE (:Person {name: 'Andorra'})")


def plan_of(runner: Any, cypher: str) -> str:
    return runner.query("EXPLAIN " + cypher, {"s": "dor"})[0]["plan"]


def assert_answers_as_filter(runner: Any) -> None:
    assert "FullTextLookup" not in plan_of(runner, FILTERED_COUNT)
    assert "FullTextLookup" not in plan_of(runner, FILTERED_IDS)
    for needle in NEEDLES:
        params = {"s": needle}
        assert runner.query(COUNT, params) == runner.query(FILTERED_COUNT, params), needle
        assert runner.query(IDS, params) == runner.query(FILTERED_IDS, params), needle


@pytest.fixture
def people() -> Iterator[quillmere.Database]:
    database = quillmere.Database.open_memory()
    seed(database)
    yield database
    database.close()


@pytest.mark.parametrize(
    ("create", "count_line", "ids_line"),
    [
        # Case-sensitive trigrams: the index answers alone where it is exact.
        (
            "create_fulltext_index",
            "FullTextLookup :Person.name AS p (counted in the index, aggs=1)",
            "FullTextLookup :Person.name AS p (ids only)",
        ),
        # Case-insensitive trigrams: the same choice, but no needle is exact, so every node is tested.
        (
            "create_fulltext_index_ci",
            "FullTextLookup :Person.name AS p (counted in the index, aggs=1)",
            "FullTextLookup :Person.name AS p (ids only)",
        ),
    ],
)
def test_substring_counts_and_ids_are_the_filters(
    people: quillmere.Database, create: str, count_line: str, ids_line: str
) -> None:
    with people.begin_write() as tx:
        getattr(tx, create)("Person", "name")
        tx.commit()
    assert [line.strip() for line in plan_of(people, COUNT).splitlines()] == [
        "Project (est. 1 rows)",
        count_line + " (est. 10 rows)",
    ]
    assert ids_line in plan_of(people, IDS)
    assert_answers_as_filter(people)
    # Inside a transaction that wrote and has not committed, then after its rollback and after a commit.
    before = people.query(COUNT, {"s": "dor"})
    with people.begin_write() as tx:
        change(tx)
        assert tx.query(COUNT, {"s": "dor"}) != before
        assert_answers_as_filter(tx)
        tx.rollback()
    assert_answers_as_filter(people)
    with people.begin_write() as tx:
        change(tx)
        tx.commit()
    assert_answers_as_filter(people)


@pytest.mark.parametrize(
    ("cypher", "line"),
    [
        # Nothing above reads the node but its id, or the rows are counted.
        ("MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(p) AS n, count(*) AS m",
         "FullTextLookup :Person.name AS p (counted in the index, aggs=2)"),
        # The lookup gives each node once: its distinct nodes are its rows.
        ("MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(DISTINCT p) AS n, count(p) AS m",
         "FullTextLookup :Person.name AS p (counted in the index, aggs=2)"),
        # A WITH that only hands the node on, before or after the WHERE, renamed or not.
        ("MATCH (p:Person) WITH p WHERE p.name CONTAINS $s RETURN count(*) AS n",
         "FullTextLookup :Person.name AS p (counted in the index, aggs=1)"),
        ("MATCH (p:Person) WHERE p.name CONTAINS $s WITH p RETURN count(*) AS n",
         "FullTextLookup :Person.name AS p (counted in the index, aggs=1)"),
        ("MATCH (p:Person) WITH p AS q WHERE q.name CONTAINS $s RETURN count(*) AS n, count(q) AS m",
         "FullTextLookup :Person.name AS p (counted in the index, aggs=2)"),
        ("MATCH (p:Person) WHERE p.name CONTAINS $s WITH id(p) AS i LIMIT 2 RETURN count(*) AS n",
         "FullTextLookup :Person.name AS p (ids only)"),
        # The node is read: its labels, a property, its value, a second test of it, a score; or the lookup is not
        # the plain CONTAINS of the property.
        ("MATCH (p:Person) WHERE p.name CONTAINS $s RETURN labels(p) AS n", "FullTextLookup :Person.name AS p"),
        ("MATCH (p:Person) WHERE p.name CONTAINS $s RETURN p.name AS n", "FullTextLookup :Person.name AS p"),
        ("MATCH (p:Person) WHERE p.name CONTAINS $s RETURN p AS n", "FullTextLookup :Person.name AS p"),
        ("MATCH (p:Person) WHERE p.name CONTAINS $s AND p.other IS NULL RETURN count(*) AS n",
         "FullTextLookup :Person.name AS p"),
        ("MATCH (p:Person) WHERE p.name STARTS WITH $s RETURN count(*) AS n", "FullTextLookup :Person.name AS p"),
        ("MATCH (p:Person) WHERE toLower(p.name) CONTAINS toLower($s) RETURN count(*) AS n",
         "FullTextLookup :Person.name AS p"),
        ("MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*) AS n, sum(score(p)) AS m",
         "FullTextLookup :Person.name AS p"),
    ],
)
def test_explain_shows_what_the_lookup_reads(people: quillmere.Database, cypher: str, line: str) -> None:
    with people.begin_write() as tx:
        tx.create_fulltext_index_ci("Person", "name")
        tx.commit()
    lookups = [row.strip() for row in plan_of(people, cypher).splitlines() if "FullTextLookup" in row]
    assert [row[: row.rindex(" (est.")] for row in lookups] == [line]
    filtered = cypher.replace("p.name STARTS", "coalesce(p.name) STARTS")
    for name in ("p", "q"):
        filtered = filtered.replace(f"{name}.name CONTAINS", f"coalesce({name}.name) CONTAINS")
    if "score" not in cypher:
        for needle in ("dor", "Dor", "do"):
            assert people.query(cypher, {"s": needle}) == people.query(filtered, {"s": needle}), needle


def test_a_table_made_elsewhere_is_tested_node_by_node(tmp_path: Path) -> None:
    # A trigram table of the index's name that FTS5 folds letter case in (no case_sensitive option): the catalogue
    # takes it for a case-sensitive index, but its matches are not exact, so each node is tested.
    path = tmp_path / "made.qm"
    database = quillmere.Database(str(path))
    seed(database)
    rows = database.query("MATCH (p:Person) RETURN id(p) AS i, p.name AS name")
    database.close()
    connection = sqlite3.connect(str(path))
    connection.execute("CREATE VIRTUAL TABLE \"node_fts$Person$name\" USING fts5(content, tokenize='trigram')")
    connection.executemany("INSERT INTO \"node_fts$Person$name\"(rowid, content) VALUES (?, ?)",
                           [(row["i"], row["name"]) for row in rows if isinstance(row["name"], str)])
    connection.commit()
    connection.close()
    database = quillmere.Database(str(path))
    try:
        assert "(counted in the index, aggs=1)" in plan_of(database, COUNT)
        assert database.query(COUNT, {"s": "DOR"}) == [{"n": 1}]
        assert_answers_as_filter(database)
    finally:
        database.close()
