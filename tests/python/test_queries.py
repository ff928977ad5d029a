"""Queries through the one-shot entries: reads, CREATE, the shape of entity dicts, engine errors by kind, and
statements that fail half-way."""

import sqlite3
from pathlib import Path
from typing import Any

import pytest

import quillmere
from conftest import node_count
from test_database import ticks_while

PEOPLE = "CREATE (:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob', age: 25})"


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    assert db.execute(PEOPLE) == []
    return db


def test_match_after_create(people: quillmere.Database) -> None:
    assert people.query("MATCH (p:Person) WHERE p.age > 26 RETURN p.name AS name") == [{"name": "Ann"}]
    rows = people.query(params={"min": 20}, cypher="MATCH (p:Person) WHERE p.age > $min RETURN p.name AS name")
    assert sorted(row["name"] for row in rows) == ["Ann", "Bob"]


def test_entity_dicts_lead_with_their_reserved_keys(people: quillmere.Database) -> None:
    [row] = people.query("MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a, r, b")
    a, r, b = row["a"], row["r"], row["b"]
    assert list(a)[:2] == ["__id", "__labels"] and list(b)[:2] == ["__id", "__labels"]
    assert a["__labels"] == ["Person"] and {k: a[k] for k in ("name", "age")} == {"name": "Ann", "age": 30}
    assert isinstance(a["__id"], int) and a["__id"] != b["__id"]
    assert list(r)[:3] == ["__src", "__dst", "__label"]
    assert (r["__src"], r["__dst"], r["__label"], r["since"]) == (a["__id"], b["__id"], "KNOWS", 2020)


def test_created_nodes_come_back_as_dicts_with_their_labels(db: quillmere.Database) -> None:
    [created] = db.execute("CREATE (n:P:Q {k: 1}) RETURN n")
    [matched] = db.query("MATCH (n:P) RETURN n")
    assert created == matched
    assert list(created["n"]) == ["__id", "__labels", "k"]
    assert isinstance(created["n"]["__id"], int)
    assert created["n"]["__labels"] == ["P", "Q"]


def test_a_property_named_like_a_reserved_key_does_not_displace_the_id(db: quillmere.Database) -> None:
    [created] = db.execute("CREATE (n:P {__id: 'mine', __labels: 0, x: 1}) RETURN n")
    [matched] = db.query("MATCH (n:P) RETURN n")
    assert created == matched
    assert isinstance(created["n"]["__id"], int)
    assert created["n"]["__labels"] == ["P"] and created["n"]["x"] == 1


def test_properties_named_like_bookkeeping_keys_leave_the_entity_what_it_is(db: quillmere.Database) -> None:
    # A node whose properties look like a relationship's ends and type, or like a deletion mark, stays a node that
    # can be read; a relationship whose properties look like other ends keeps its own.
    db.execute(
        "CREATE (a:A {__src: 7, __dst: 8, __type: 'X', __deleted: true, v: 1})"
        "-[:R {__src: 7, __dst: 8, w: 2}]->(b:B)"
    )
    [row] = db.query("MATCH (a:A)-[r:R]->(b:B) RETURN a, r, a.v AS v, b")
    assert row["a"]["__labels"] == ["A"] and row["a"]["v"] == 1 and row["v"] == 1
    assert (row["r"]["__src"], row["r"]["__dst"], row["r"]["w"]) == (row["a"]["__id"], row["b"]["__id"], 2)
    [created] = db.execute("CREATE (n:C {__src: 1, __dst: 2, __type: 'Y'}) RETURN n")
    assert created["n"]["__labels"] == ["C"]


def test_parallel_relationships_of_one_create_return_in_creation_order(db: quillmere.Database) -> None:
    db.execute("CREATE (a:A)-[:R {i: 3}]->(b:B), (a)-[:R {i: 1}]->(b), (a)-[:R {i: 2}]->(b)")
    assert db.query("MATCH (:A)-[r:R]->(:B) RETURN r.i AS i") == [{"i": 3}, {"i": 1}, {"i": 2}]
    assert db.query("MATCH (:B)<-[r:R]-(:A) RETURN r.i AS i") == [{"i": 3}, {"i": 1}, {"i": 2}]


def test_query_refuses_writes_and_execute_runs_them(db: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.query("CREATE (:N)")
    assert type(info.value) is quillmere.QuillbaseError
    assert str(info.value).startswith(
        "transaction error: write operations are not permitted inside a read transaction\n  hint: "
    )
    assert node_count(db) == 0
    assert db.execute("CREATE (:N)") == []
    assert node_count(db) == 1


@pytest.mark.parametrize(
    ("cypher", "params", "error", "text"),
    [
        (
            "MATCH (a)-[*1..65]->(b) RETURN b",
            None,
            quillmere.ParseError,
            "ArithmeticError(NumberOutOfRange) at semantic analysis: var-length hop count `65` exceeds the "
            "configured max traversal depth of `64`",
        ),
        ("RETURN", None, quillmere.ParseError, "SyntaxError(UnexpectedSyntax) at line 1:"),
        ("RETURN nope AS x", None, quillmere.ParseError, "nope"),
        ("RETURN $p AS " + "x" * (1 << 20), {"p": 1}, quillmere.QuillbaseError, "bytes) exceeds maximum of"),
        (
            "RETURN " + "[" * 300 + "]" * 300 + " AS x",
            None,
            quillmere.QuillbaseError,
            "bracket nesting depth (257) exceeds maximum of 256\n  hint: ",
        ),
        (
            "CREATE (n {`a b`: 1})",
            None,
            quillmere.QuillbaseError,
            "invalid name 'a b': must contain only ASCII letters, digits, or underscores",
        ),
    ],
    ids=["hops", "syntax", "undefined", "size", "nesting", "name"],
)
def test_engine_errors_by_kind(db: quillmere.Database, cypher: str, params: Any, error: type, text: str) -> None:
    # query refuses any CREATE before it runs, so a writing statement's own error shows through execute only.
    for method in (db.execute,) if cypher.startswith("CREATE") else (db.query, db.execute):
        with pytest.raises(quillmere.QuillbaseError) as info:
            method(cypher, params)
        assert type(info.value) is error
        assert text in str(info.value)
    assert node_count(db) == 0
    assert repr(db) == "Database(':memory:')"


@pytest.mark.parametrize(
    ("cypher", "columns"),
    [
        ("MATCH p = (a:Person {name: 'Ann'})-->(b) RETURN *", ["a", "b", "p"]),
        ("MATCH (a:Person)-->() RETURN *", ["a"]),
        ("MATCH (a:Person)-->() WITH * RETURN *", ["a"]),
        ("MATCH (a:Person {name: 'Ann'}) OPTIONAL MATCH (a)-->()-->() RETURN *", ["a"]),
        ("MATCH (a:Person) OPTIONAL MATCH (a)-[r:NONE]->(c) RETURN *", ["a", "c", "r"]),
        ("MATCH (_anon_1:Person)-[_path_rel_1]->(b) RETURN *", ["_anon_1", "_path_rel_1", "b"]),
        ("CREATE (a:A)-[:R]->(:B) RETURN *", ["a"]),
        ("CREATE (_anon_1:A)-[:R]->(:B) RETURN *", ["_anon_1"]),
        ("MATCH (a:Person)-->() SET a.x = 1 RETURN *", ["a"]),
        ("MATCH (a:Person)-->() REMOVE a.x RETURN *", ["a"]),
        ("MATCH (a:Person {name: 'Ann'})-->() CALL db.counts() YIELD * RETURN *", ["a", "kind", "name", "count"]),
    ],
    ids=["path", "anonymous", "with-star", "optional", "optional-unbound", "user-names", "create", "create-user-name",
         "set", "remove", "yield-star"],
)
def test_return_star_shows_only_the_query_s_variables(
    people: quillmere.Database, cypher: str, columns: list[str]
) -> None:
    writes = any(word in cypher for word in ("CREATE", "SET", "REMOVE"))
    rows = people.execute(cypher) if writes else people.query(cypher)
    assert rows
    assert [list(row) for row in rows] == [columns] * len(rows)


@pytest.mark.parametrize(
    ("cypher", "name"),
    [
        ("RETURN 1 AS a, 2 AS a", "a"),
        ("MATCH (a:Person) RETURN a.name AS x, a.age + 1 AS x", "x"),
        ("MATCH (a:Person) WITH a RETURN a.name AS x, a.age AS x", "x"),
        ("MATCH (a:Person) WITH a.name AS x, a.age AS x RETURN x", "x"),
        ("UNWIND [1] AS k RETURN k AS x, k + 1 AS x", "x"),
        ("CALL db.counts() YIELD name RETURN name AS x, 1 AS x", "x"),
        # Different expressions that share a default name.
        ("MATCH (a:Person) RETURN [y IN [1] | y], [z IN [2] | z * 2]", "_expr"),
        ("MATCH (a:Person) RETURN all(y IN [1] WHERE y > 0), any(y IN [a.age] WHERE y > 1)", "_expr"),
        ("MATCH (a:Person) RETURN [(a)-->(b) | b.name], EXISTS { (a)-->() }", "_expr"),
        ("MATCH (a:Person) RETURN CASE WHEN a.age > 1 THEN 1 END, CASE WHEN a.age > 2 THEN 2 END", "CASE"),
        ("CREATE (a:N) RETURN a.x AS y, 1 AS y", "y"),
        # An item named like a variable that a `*` beside it carries on, in each clause kind and either order.
        ("MATCH (a:Person) RETURN *, a.name AS a", "a"),
        ("MATCH (a:Person) RETURN a.name AS a, *", "a"),
        ("MATCH (a:Person) WITH *, a.age AS a RETURN a", "a"),
        ("WITH 1 AS x WITH *, 2 AS x RETURN x", "x"),
        ("UNWIND [1] AS k WITH *, 2 AS k RETURN k", "k"),
        ("CREATE (a:N) RETURN *, 1 AS a", "a"),
    ],
)
def test_two_columns_of_one_name_are_refused(people: quillmere.Database, cypher: str, name: str) -> None:
    before = node_count(people)
    with pytest.raises(quillmere.ParseError) as info:
        people.execute(cypher)
    assert str(info.value) == (
        f"SyntaxError(Other) at parse: Multiple result columns with the same name are not supported: '{name}'\n"
        "  hint: give each column a name of its own with AS"
    )
    assert node_count(people) == before


def test_aliased_comprehensions_keep_a_column_each(people: quillmere.Database) -> None:
    rows = people.query("MATCH (a:Person {name: 'Ann'}) RETURN [y IN [1] | y] AS l, [z IN [2] | z * 2] AS m")
    assert rows == [{"l": [1], "m": [4]}]


@pytest.mark.parametrize("clause", ["SKIP", "LIMIT"])
@pytest.mark.parametrize("count", ["n.age", "n.age + 1", "toInteger(n.age) * 2"])
def test_skip_and_limit_refuse_a_variable_before_running(
    people: quillmere.Database, clause: str, count: str
) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        people.query(f"MATCH (n:Person) RETURN n {clause} {count}")
    assert str(info.value) == (
        "SyntaxError(NonConstantExpression) at parse: SKIP/LIMIT must be a constant expression, but it reads the "
        "variable `n`"
    )
    # Constant counts still fold: parameters, arithmetic and function calls over them.
    for count in ("$n", "1 + 0", "toInteger('1')"):
        assert len(people.query(f"MATCH (n:Person) RETURN n {clause} {count}", {"n": 1})) == 1


def test_create_stores_no_nulls_and_keeps_maps(db: quillmere.Database) -> None:
    db.execute("CREATE (n:N {a: 1, gone: null, m: {a: 1, z: [1, {b: 2}]}})")
    [row] = db.query("MATCH (n:N) RETURN n")
    assert "gone" not in row["n"]
    assert row["n"]["m"] == {"a": 1, "z": [1, {"b": 2}]}


def test_a_later_pattern_part_sees_an_earlier_node(db: quillmere.Database) -> None:
    db.execute("CREATE (a:A {x: 41}), (b:B {y: a.x + 1})")
    assert db.query("MATCH (b:B) RETURN b.y AS y") == [{"y": 42}]


@pytest.mark.parametrize(
    ("cypher", "error", "text"),
    [
        (
            "CREATE (a:N {v: 1}), (b:M {x: 9223372036854775807 + a.v})",
            quillmere.ParseError,
            "integer overflow: 9223372036854775807 + 1",
        ),
        ("CREATE (a:N {v: 1}), (b:M {`a b`: a.v})", quillmere.QuillbaseError, "invalid name 'a b'"),
    ],
)
def test_a_statement_failing_half_way_leaves_nothing(db: quillmere.Database, cypher: str, error: type, text: str) -> None:
    db.execute("CREATE (:Before)")
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.execute(cypher)
    assert type(info.value) is error and text in str(info.value)
    assert [row["n"]["__labels"] for row in db.query("MATCH (n) RETURN n")] == [["Before"]]


def test_snapshot_reopens_with_the_same_content(tmp_path: Path) -> None:
    source = quillmere.Database(str(tmp_path / "a.db"))
    source.execute(PEOPLE)
    source.snapshot_to(str(tmp_path / "b.db"))
    source.close()
    with quillmere.Database(str(tmp_path / "b.db")) as copy:
        names = copy.query("MATCH (p:Person)-[:KNOWS]->(q) RETURN p.name AS p, q.name AS q")
    assert names == [{"p": "Ann", "q": "Bob"}]


def test_a_file_database_keeps_writes_between_opens(tmp_path: Path) -> None:
    path = str(tmp_path / "k.db")
    with quillmere.Database(path) as first:
        first.execute("CREATE (:K {v: $v})", {"v": [1, 2]})
    with quillmere.Database(path) as second:
        assert second.query("MATCH (k:K) RETURN k.v AS v") == [{"v": [1, 2]}]


def test_the_interpreter_runs_on_while_execute_waits(tmp_path: Path) -> None:
    path = tmp_path / "busy.db"
    database = quillmere.Database(str(path), busy_timeout_ms=600)
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    try:
        ticks, error = ticks_while(lambda: database.execute("CREATE (:N)"))
        assert isinstance(error, quillmere.StorageError) and "database is locked" in str(error)
        assert ticks >= 20
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    assert database.execute("CREATE (:N)") == []
    assert node_count(database) == 1


@pytest.mark.parametrize(
    ("cypher", "count"),
    [
        ("MATCH (x)-[*1..1]-(y)-[r:S]-(z) RETURN count(*) AS c", 0),
        ("MATCH (x)-[*1..3]-(y)-[*1..3]-(z) RETURN count(*) AS c", 0),
        ("MATCH (x)-[r:S]-(y), (z)-[*1..1]-(w) RETURN count(*) AS c", 0),
        ("MATCH (x) WHERE EXISTS { (x)-[*1..2]-()-[:S]-() } RETURN count(*) AS c", 0),
        # Each MATCH clause is on its own: a later one may bind the relationship again.
        ("MATCH (x)-[r:S]-(y) MATCH (z)-[*1..1]-(w) RETURN count(*) AS c", 4),
        ("MATCH (x)-[*1..1]-(y) OPTIONAL MATCH (y)-[r:S]-(z) RETURN count(z) AS c", 2),
    ],
)
def test_one_match_binds_each_relationship_once(db: quillmere.Database, cypher: str, count: int) -> None:
    db.execute("CREATE (:A {id: 1})-[:S]->(:A {id: 2})")
    assert db.query(cypher) == [{"c": count}]


def test_results_keep_their_own_column_names_whichever_statement_ran_before(db: quillmere.Database) -> None:
    # Statements in turn on one handle: the same names in another order, fewer names, other names.
    steps = [
        ("RETURN 1 AS a, 2 AS b", [("a", 1), ("b", 2)]),
        ("RETURN 3 AS b, 4 AS a", [("b", 3), ("a", 4)]),
        ("RETURN 5 AS a", [("a", 5)]),
        ("UNWIND [6, 7] AS c RETURN c", [("c", 6)]),
        ("RETURN 1 AS a, 2 AS b", [("a", 1), ("b", 2)]),
    ]
    for cypher, first_row in steps:
        rows = db.query(cypher)
        assert list(rows[0].items()) == first_row, cypher


def test_a_lookup_run_again_sees_another_handles_commit(tmp_path: Path) -> None:
    path = str(tmp_path / "seen.db")
    with quillmere.Database(path) as reader, quillmere.Database(path) as writer:
        writer.execute("CREATE (:P {id: 1, name: 'one'})")
        tx = writer.begin_write()
        tx.create_index("P", "id")
        tx.commit()
        lookup = "MATCH (p:P {id: $id}) RETURN p.name AS name"
        assert reader.query(lookup, {"id": 1}) == [{"name": "one"}]
        assert reader.query(lookup, {"id": 2}) == []
        writer.execute("CREATE (:P {id: 2, name: 'two'})")
        assert reader.query(lookup, {"id": 2}) == [{"name": "two"}]
        writer.execute("MATCH (p:P {id: 1}) SET p.name = 'uno'")
        assert reader.query(lookup, {"id": 1}) == [{"name": "uno"}]
