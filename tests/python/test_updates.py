"""SET, REMOVE, DELETE and the index statements from Python: what a node reads back after each form, the
refusals (nothing stored after them), counters, one relationship among parallel ones, index lookups that follow
every change, and writes that a LIMIT 0 after them keeps."""

from typing import Any

import pytest

import quillmere
from conftest import node_count

UNSTORABLE = (
    "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be stored as properties"
)
NEEDS_MAP = "SemanticError(Other) at semantic analysis: SET properties requires a map value"


@pytest.fixture
def pair(db: quillmere.Database) -> quillmere.Database:
    db.execute("CREATE (:Person {name: 'Ann', age: 30})")
    db.execute("CREATE (:Person {name: 'Bob', age: 25})")
    db.execute("MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS {since: 2020}]->(b)")
    return db


@pytest.fixture
def parallel(db: quillmere.Database) -> quillmere.Database:
    """Ann -[:KNOWS {since: s}]-> Bob for s = 1, 2, 3."""
    db.execute("CREATE (:Person {name: 'Ann'}), (:Person {name: 'Bob'})")
    for since in (1, 2, 3):
        db.execute("MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) CREATE (a)-[:KNOWS {since: $s}]->(b)", {"s": since})
    return db


def ann(db: quillmere.Database) -> Any:
    return db.query("MATCH (n {name: 'Ann'}) RETURN n")[0]["n"]


def sinces(db: quillmere.Database) -> list[Any]:
    return [row["s"] for row in db.query("MATCH ()-[r:KNOWS]->() RETURN r.since AS s ORDER BY r.since")]


@pytest.mark.parametrize(
    ("cypher", "text"),
    [
        ("MATCH (n {name: 'Ann'}) SET n.p = {a: 1}", UNSTORABLE),
        ("MATCH (n {name: 'Ann'}) SET n.p = [1, [2, {a: 1}]]", UNSTORABLE),
        ("MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r = {a: {b: 1}}", UNSTORABLE),
        ("MATCH (n {name: 'Ann'}) SET n = 5", NEEDS_MAP),
        ("MATCH (n {name: 'Ann'})-[r:KNOWS]->() SET r += [1]", NEEDS_MAP),
    ],
)
def test_set_refusals_store_nothing(pair: quillmere.Database, cypher: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        pair.execute(cypher)
    assert str(info.value) == text
    assert ann(pair) == {"__id": 1, "__labels": ["Person"], "name": "Ann", "age": 30}
    assert pair.query("MATCH ()-[r]->() RETURN properties(r) AS p") == [{"p": {"since": 2020}}]


def test_each_set_form_shows_in_the_stored_node(pair: quillmere.Database) -> None:
    for cypher in [
        "MATCH (n {name: 'Ann'}) SET n.p = [1, [2, 3]]",
        "MATCH (n {name: 'Ann'}) SET n += {age: null, c: 2}",
        "MATCH (n {name: 'Ann'}) SET n:Zed:Alpha",
        "MATCH (n {name: 'Ann'}) SET n.a = 1, n.b = n.a + 1",
    ]:
        assert pair.execute(cypher) == []
    assert ann(pair) == {
        "__id": 1,
        "__labels": ["Alpha", "Person", "Zed"],
        "name": "Ann",
        "p": [1, [2, 3]],
        "c": 2,
        "a": 1,
        "b": 2,
    }
    pair.execute("MATCH (n {name: 'Bob'}) SET n = {name: 'Bob', m: {k: 1}}")
    assert pair.query("MATCH (n {name: 'Bob'}) RETURN n")[0]["n"] == {
        "__id": 2,
        "__labels": ["Person"],
        "name": "Bob",
        "m": {"k": 1},
    }


@pytest.mark.parametrize(
    ("cypher", "column", "want"),
    [
        ("MATCH (n {name: 'Ann'}) SET n.seen = true RETURN n", "n", {"seen": True}),
        ("MATCH (n {name: 'Ann'}) SET n += {x: 1} RETURN n", "n", {"x": 1}),
        ("MATCH (n {name: 'Ann'}) SET n:Tagged RETURN n", "n", {"__labels": ["Person", "Tagged"]}),
        ("MATCH (n {name: 'Ann'}) REMOVE n.age RETURN n", "n", {"age": None}),
        ("MATCH (n {name: 'Ann'})-->() SET n.x = 1 WITH n, 2 AS k RETURN *", "n", {"x": 1}),
        ("MATCH ()-[r:KNOWS]->() SET r.w = r.since + 1 RETURN r", "r", {"w": 2021, "since": 2020}),
    ],
)
def test_a_whole_entity_returned_after_a_change_shows_it(
    pair: quillmere.Database, cypher: str, column: str, want: dict[str, Any]
) -> None:
    [row] = pair.execute(cypher)
    for key, value in want.items():
        assert row[column].get(key) == value, key


@pytest.mark.parametrize(
    "cypher",
    [
        "MATCH (a {name: 'Ann'}) WITH null AS n SET n.x = 9223372036854775807 + 1",
        "MATCH (a {name: 'Ann'}) WITH null AS n SET n = 9223372036854775807 + 1",
        "MATCH (a {name: 'Ann'}) WITH null AS n SET n:Zed",
        "MATCH (a {name: 'Ann'}) WITH null AS n REMOVE n.name, n:Person",
        "MATCH (n {name: 'Ann'}) SET n = null",
    ],
)
def test_set_and_remove_on_null_do_nothing(pair: quillmere.Database, cypher: str) -> None:
    assert pair.execute(cypher) == []
    assert ann(pair) == {"__id": 1, "__labels": ["Person"], "name": "Ann", "age": 30}
    assert pair.query("CALL db.counts()") == [
        {"kind": "label", "name": "Person", "count": 2},
        {"kind": "edge_type", "name": "KNOWS", "count": 1},
    ]


def test_delete_of_a_connected_node_is_refused_and_rolled_back(pair: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        pair.execute("MATCH (n {name: 'Ann'}) SET n.age = 31 WITH n DELETE n")
    assert str(info.value) == (
        "ConstraintViolation(DeleteConnectedNode) at runtime: cannot delete node NodeId(1) because it still has "
        "relationships. Use DETACH DELETE."
    )
    assert node_count(pair) == 2
    assert ann(pair)["age"] == 30


def test_a_deleted_node_cannot_be_read_later_in_the_statement(pair: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        pair.execute("MATCH (n {name: 'Ann'}) DETACH DELETE n RETURN n.name")
    assert str(info.value) == (
        "EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `name` on deleted entity `n`"
    )
    assert node_count(pair) == 2


@pytest.mark.parametrize(
    "cypher",
    [
        "MATCH (a)-[r:KNOWS]->(b) DELETE r, a, b",
        "MATCH (a)-[r:KNOWS]->(b) DELETE a, b, r",
        "MATCH (n) DETACH DELETE n",
    ],
)
def test_deleting_everything_empties_graph_and_counts(pair: quillmere.Database, cypher: str) -> None:
    assert pair.execute(cypher) == []
    assert pair.query("MATCH (n) RETURN count(*) AS c") == [{"c": 0}]
    assert pair.query("CALL db.counts()") == []


def test_remove_takes_labels_and_properties(pair: quillmere.Database) -> None:
    assert pair.execute("MATCH (n {name: 'Ann'}) REMOVE n:Person, n.age") == []
    assert ann(pair) == {"__id": 1, "__labels": [], "name": "Ann"}
    assert pair.query("CALL db.counts()") == [
        {"kind": "label", "name": "Person", "count": 1},
        {"kind": "edge_type", "name": "KNOWS", "count": 1},
    ]
    assert pair.execute("MATCH (n {name: 'Ann'}) REMOVE n:Person, n.nope") == []
    assert pair.query("CALL db.counts()")[0] == {"kind": "label", "name": "Person", "count": 1}


CREATE_FOURTH = "MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) CREATE (a)-[r:KNOWS {since: 4}]->(b)"


@pytest.mark.parametrize(
    ("cypher", "left"),
    [
        ("MATCH ()-[r:KNOWS {since: 2}]->() DELETE r", [1, 3]),
        ("MATCH ()-[rs:KNOWS*1]->() WHERE rs[0].since = 2 DELETE rs", [1, 3]),
        # Made in the same statement: that relationship, not the lowest-numbered one.
        (f"{CREATE_FOURTH} SET r.since = 5", [1, 2, 3, 5]),
        (f"{CREATE_FOURTH} REMOVE r.since", [1, 2, 3, None]),
        ("MATCH ()-[r:KNOWS {since: 3}]->() SET r.since = 0", [0, 1, 2]),
        # Deleted first: the later SET writes no property row back for it.
        ("MATCH ()-[r:KNOWS {since: 2}]->() DELETE r SET r.since = 7", [1, 3]),
    ],
)
def test_one_relationship_among_parallel_ones(parallel: quillmere.Database, cypher: str, left: list[Any]) -> None:
    assert parallel.execute(cypher) == []
    assert sinces(parallel) == left
    count = parallel.query("CALL db.counts()")[1]
    assert count == {"kind": "edge_type", "name": "KNOWS", "count": len(left)}


EXPLAIN = "EXPLAIN MATCH (p:Person) WHERE p.name = 'Bob' RETURN p.age AS a"


def uses_index(db: quillmere.Database) -> bool:
    plan = db.query(EXPLAIN)[0]["plan"]
    assert ("IndexLookup :Person" in plan) != ("Scan :Person" in plan), plan
    return "IndexLookup :Person" in plan


def test_create_index_retires_the_cached_plan(pair: quillmere.Database) -> None:
    assert not uses_index(pair)
    assert pair.execute("CREATE INDEX ON :Person(name)") == []
    assert uses_index(pair)
    with pytest.raises(quillmere.QuillbaseError, match=r"^index already exists: :Person\(name\)$"):
        pair.execute("CREATE INDEX ON :Person(name)")
    assert uses_index(pair)
    assert pair.execute("DROP INDEX ON :Person(name)") == []
    assert not uses_index(pair)


@pytest.mark.parametrize(
    ("method", "cypher", "text"),
    [
        ("execute", "DROP INDEX ON :Person(nope)", "index not found: :Person(nope)"),
        (
            "execute",
            "CREATE INDEX ON :Person(a, a)",
            "invalid index definition: duplicate property in composite index: a",
        ),
        (
            "query",
            "CREATE INDEX ON :Person(name)",
            "transaction error: write operations are not permitted inside a read transaction",
        ),
    ],
)
def test_index_statement_refusals(pair: quillmere.Database, method: str, cypher: str, text: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        getattr(pair, method)(cypher)
    assert str(info.value).startswith(text)
    assert pair.query("CALL db.indexes()") == []


def lookup(db: quillmere.Database, name: str) -> list[Any]:
    """The ages the name index gives for `name` (the plan is checked to read the index, not scan)."""
    cypher = "MATCH (p:Person) WHERE p.name = $n RETURN p.age AS a ORDER BY a"
    assert "IndexLookup :Person" in db.query("EXPLAIN " + cypher, {"n": name})[0]["plan"]
    return [row["a"] for row in db.query(cypher, {"n": name})]


@pytest.mark.parametrize(
    ("cypher", "expected"),
    [
        ("MATCH (p {name: 'Bob'}) SET p.name = 'Rob'", {"Bob": [], "Rob": [25]}),
        ("MATCH (p {name: 'Bob'}) SET p = {name: 'Rob', age: 26}", {"Bob": [], "Rob": [26]}),
        ("MATCH (p {name: 'Bob'}) SET p += {name: 'Ann'}", {"Bob": [], "Ann": [25, 30]}),
        ("MATCH (p {name: 'Bob'}) SET p.name = null", {"Bob": []}),
        ("MATCH (p {name: 'Bob'}) REMOVE p.name", {"Bob": [], "Ann": [30]}),
        ("MATCH (p {name: 'Bob'}) REMOVE p:Person", {"Bob": []}),
        ("MATCH (p {name: 'Bob'}) DETACH DELETE p", {"Bob": [], "Ann": [30]}),
        ("MATCH (p {name: 'Bob'}) REMOVE p:Person SET p:Person", {"Bob": [25]}),
    ],
)
def test_index_entries_follow_every_change(
    pair: quillmere.Database, cypher: str, expected: dict[str, list[int]]
) -> None:
    pair.execute("CREATE INDEX ON :Person(name)")
    assert pair.execute(cypher) == []
    for name, ages in expected.items():
        assert lookup(pair, name) == ages, name


# ---- nodes and relationships that arrive through an expression ----


@pytest.fixture
def numbered(db: quillmere.Database) -> quillmere.Database:
    """Three nodes :N {i: 1..3} and nothing else."""
    db.execute("UNWIND range(1, 3) AS i CREATE (:N {i: i})")
    return db


def numbered_state(db: quillmere.Database) -> list[tuple[Any, ...]]:
    """(i, q, type, i of the end) per node and relationship it starts; a node without one has None for both."""
    rows = db.query(
        "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN n.i AS i, n.q AS q, type(r) AS t, m.i AS m ORDER BY id(n), t"
    )
    return [(row["i"], row["q"], row["t"], row["m"]) for row in rows]


UNTOUCHED = [(1, None, None, None), (2, None, None, None), (3, None, None, None)]
ALL_N = "MATCH (n:N) WITH collect(n) AS ns "


@pytest.mark.parametrize(
    ("cypher", "state"),
    [
        (ALL_N + "WITH ns[0] AS a, ns[1] AS b CREATE (a)-[:T]->(b)", [(1, None, "T", 2)] + UNTOUCHED[1:]),
        (ALL_N + "WITH ns[0] AS a, ns[1] AS b MERGE (a)-[:M]->(b)", [(1, None, "M", 2)] + UNTOUCHED[1:]),
        (ALL_N + "WITH ns[0] AS a SET a.q = 2", [(1, 2, None, None)] + UNTOUCHED[1:]),
        (ALL_N + "WITH head(ns) AS a SET a += {q: 2}", [(1, 2, None, None)] + UNTOUCHED[1:]),
        # A label test reads the labels the value carries.
        (
            ALL_N + "UNWIND ns AS a WITH a WHERE a:N AND NOT a:Other AND a.i = 1 SET a.q = 2",
            [(1, 2, None, None)] + UNTOUCHED[1:],
        ),
        (
            "MATCH (n:N {i: 2}) WITH {who: n} AS m WITH m.who AS a SET a.q = 2",
            [UNTOUCHED[0], (2, 2, None, None), UNTOUCHED[2]],
        ),
        # CASE leaves the other rows null, and SET on null does nothing.
        ("MATCH (n:N) WITH CASE WHEN n.i = 3 THEN n END AS a SET a.q = 2", UNTOUCHED[:2] + [(3, 2, None, None)]),
        (ALL_N + "WITH ns[2] AS c REMOVE c.i", UNTOUCHED[:2] + [(None, None, None, None)]),
        (ALL_N + "WITH last(ns) AS c DETACH DELETE c", UNTOUCHED[:2]),
    ],
)
def test_entities_from_expressions_are_written(numbered: quillmere.Database, cypher: str, state: list[Any]) -> None:
    numbered.execute(cypher)
    assert numbered_state(numbered) == state


NOT_A_NODE = "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `a` but was Integer"
NOT_AN_ENTITY = (
    "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or Relationship for `{}` but was Integer"
)


@pytest.mark.parametrize(
    ("cypher", "text"),
    [
        # Node 1 exists; an integer is never a node id all the same.
        ("WITH 1 AS a CREATE (a)-[:T]->(:Y)", NOT_A_NODE),
        ("WITH 42 AS a CREATE (a)-[:T]->(:Y)", NOT_A_NODE),
        ("WITH 1 AS a, 2 AS b MERGE (a)-[:M]->(b)", NOT_A_NODE),
        ("WITH 1 AS a WITH a SET a.q = 2", NOT_AN_ENTITY.format("a")),
        ("WITH 1 AS a WITH a DETACH DELETE a", NOT_AN_ENTITY.format("a")),
        (
            "OPTIONAL MATCH (a:Missing) CREATE (a)-[:T]->(:Y)",
            "SemanticError(Other) at runtime: Failed to create relationship: its end node `a` is null",
        ),
        # Rows before the failing one wrote; the statement's rollback takes their writes back.
        (ALL_N + "UNWIND ns + [1] AS a CREATE (a)-[:T]->(:Y)", NOT_A_NODE),
        ("MATCH (n:N) WITH CASE WHEN n.i < 3 THEN n ELSE n.i END AS a SET a.q = 1", NOT_AN_ENTITY.format("a")),
        (
            "MATCH (n:N {i: 1}) WITH n, 5 AS x MERGE (n)-[:M]->(c:C) ON CREATE SET x.q = 1",
            NOT_AN_ENTITY.format("x"),
        ),
    ],
)
def test_non_entities_are_refused_and_nothing_is_written(
    numbered: quillmere.Database, cypher: str, text: str
) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        numbered.execute(cypher)
    assert str(info.value) == text
    assert numbered_state(numbered) == UNTOUCHED


@pytest.fixture
def counters(db: quillmere.Database) -> quillmere.Database:
    """(:P {id: 1, c: 5}) -[:R {w: 1}]-> (:P {id: 2, c: 10})."""
    db.execute("CREATE (:P {id: 1, c: 5})-[:R {w: 1}]->(:P {id: 2, c: 10})")
    return db


@pytest.mark.parametrize(
    ("cypher", "returned", "stored"),
    [
        # Later rows, all read before the first change, see the earlier rows' changes.
        ("UNWIND [1, 1] AS id MATCH (p:P {id: id}) SET p.c = p.c + 1", [], [7, 10, 1]),
        ("UNWIND [1, 1] AS i MATCH (p:P {id: 1}) SET p += {c: p.c * 2}", [], [20, 10, 1]),
        ("UNWIND [1, 1] AS i MATCH (p:P {id: 1}) SET p = {id: 1, c: p.c + 3}", [], [11, 10, 1]),
        ("UNWIND [1, 1] AS i MATCH (:P {id: 1})-[r:R]->() SET r.w = r.w + 1", [], [5, 10, 3]),
        # ... and later items of the same SET too.
        ("UNWIND [1, 1] AS i MATCH (a:P {id: 1}), (b:P {id: 2}) SET a.c = b.c + 1, b.c = a.c + 1", [], [13, 14, 1]),
        # Another variable bound to the same entity.
        ("MATCH (p:P {id: 1}), (q:P {id: 1}) SET p.c = 100 RETURN q.c AS c", [{"c": 100}], [100, 10, 1]),
        ("MATCH (p:P {id: 1}), (q:P {id: 1}) REMOVE p.c RETURN q.c AS c", [{"c": None}], [None, 10, 1]),
        ("MATCH (p:P {id: 1}), (q:P {id: 1}) SET p:Q RETURN labels(q) AS l", [{"l": ["P", "Q"]}], [5, 10, 1]),
        ("MATCH (p:P {id: 1}), (q:P {id: 1}) REMOVE p:P RETURN labels(q) AS l", [{"l": []}], [5, 10, 1]),
        (
            "MATCH (p:P {id: 1}), (q:P {id: 1}) SET p.c = 6 RETURN q",
            [{"q": {"__id": 1, "__labels": ["P"], "id": 1, "c": 6}}],
            [6, 10, 1],
        ),
        ("MATCH ()-[r:R]->() MATCH ()-[s:R]->() SET r.w = 9 RETURN properties(s) AS m", [{"m": {"w": 9}}], [5, 10, 9]),
        # Clauses after the change see every row's change.
        (
            "UNWIND [1, 2] AS i MATCH (p:P {id: 1}) SET p.c = p.c + i RETURN i, p.c AS c",
            [{"i": 1, "c": 8}, {"i": 2, "c": 8}],
            [8, 10, 1],
        ),
        # MERGE's items.
        (
            "UNWIND [1, 1] AS i MATCH (a:P {id: 1}) MERGE (b:P {id: 1}) ON MATCH SET b.c = a.c + 1",
            [],
            [7, 10, 1],
        ),
        (
            "MATCH (a:P {id: 1}), (x:P {id: 1}) MERGE (b:P {id: 3}) ON CREATE SET a.c = 50, b.c = x.c",
            [],
            [50, 10, 50, 1],
        ),
    ],
)
def test_reads_after_a_change_see_it(counters: quillmere.Database, cypher: str, returned: Any, stored: Any) -> None:
    assert counters.execute(cypher) == returned
    cs = [row["c"] for row in counters.query("MATCH (p) RETURN p.c AS c ORDER BY p.id")]
    ws = [row["w"] for row in counters.query("MATCH ()-[r:R]->() RETURN r.w AS w")]
    assert cs + ws == stored


# ---- LIMIT after a write ----


@pytest.fixture
def linked(numbered: quillmere.Database) -> quillmere.Database:
    """The numbered nodes with (i: 1) -[:T]-> (i: 2)."""
    numbered.execute("MATCH (a:N {i: 1}), (b:N {i: 2}) CREATE (a)-[:T]->(b)")
    return numbered


LINKED = [(1, None, "T", 2)] + UNTOUCHED[1:]
FOUR, FIVE = (4, None, None, None), (5, None, None, None)
Q_SET = [(1, 1, "T", 2), (2, 2, None, None), (3, 3, None, None)]


# The limit bounds the rows handed back, never the writes of the clauses before it.
@pytest.mark.parametrize(
    ("cypher", "params", "state"),
    [
        ("CREATE (n:N {i: 4}) RETURN n LIMIT 0", None, LINKED + [FOUR]),
        ("UNWIND [4, 5] AS i CREATE (n:N {i: i}) RETURN n LIMIT 0", None, LINKED + [FOUR, FIVE]),
        ("MATCH (n:N) SET n.q = n.i RETURN n LIMIT 0", None, Q_SET),
        ("MATCH (n:N {i: 3}) REMOVE n.i RETURN n LIMIT 0", None, LINKED[:2] + [(None, None, None, None)]),
        ("MATCH (n:N {i: 3}) DELETE n RETURN 1 AS x LIMIT 0", None, LINKED[:2]),
        ("MATCH ()-[r:T]->() DELETE r RETURN 1 AS x LIMIT 0", None, UNTOUCHED),
        ("MATCH (n:N {i: 1}) DETACH DELETE n RETURN 1 AS x LIMIT 0", None, UNTOUCHED[1:]),
        ("MERGE (n:N {i: 4}) RETURN n LIMIT 0", None, LINKED + [FOUR]),
        (
            "MATCH (a:N {i: 2}), (b:N {i: 3}) MERGE (a)-[:M]->(b) RETURN a LIMIT 0",
            None,
            [LINKED[0], (2, None, "M", 3), LINKED[2]],
        ),
        ("MATCH (n:N) SET n.q = n.i RETURN n LIMIT $l", {"l": 0}, Q_SET),
        # A sort under the limit and a SKIP before it.
        ("MATCH (n:N) SET n.q = n.i RETURN n ORDER BY n.i SKIP 1 LIMIT 0", None, Q_SET),
        # The clauses after the limit see no row; the write before it ran for every row.
        ("UNWIND [4, 5] AS i CREATE (n:N {i: i}) WITH n LIMIT 0 SET n.q = 1 RETURN n", None, LINKED + [FOUR, FIVE]),
        (
            "MATCH (n:N) RETURN n.i AS i LIMIT 0 UNION ALL CREATE (n:N {i: 4}) RETURN n.i AS i LIMIT 0",
            None,
            LINKED + [FOUR],
        ),
    ],
)
def test_limit_zero_after_a_write_returns_nothing_but_keeps_the_write(
    linked: quillmere.Database, cypher: str, params: dict[str, Any] | None, state: list[Any]
) -> None:
    assert linked.execute(cypher, params) == []
    assert numbered_state(linked) == state


def test_explain_shows_a_limit_zero_that_runs_its_writing_input(db: quillmere.Database) -> None:
    plan = db.query("EXPLAIN UNWIND [1, 2] AS i CREATE (n:N {i: i}) RETURN n LIMIT 0")[0]["plan"]
    assert plan.splitlines()[0] == "Limit 0 (input run for its writes) (est. 0 rows)"
