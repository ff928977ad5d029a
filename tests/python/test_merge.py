"""MERGE from Python: what is found and what is created (standalone and after other clauses), the ON CREATE and
ON MATCH items and the entity each one writes, the refusals, and the rows and counters afterwards."""

from typing import Any

import pytest

import quillmere


def run_all(db: quillmere.Database, statements: list[str]) -> None:
    for statement in statements:
        db.execute(statement)


HITS = "MERGE (n:City {name: 'Oslo'}) ON CREATE SET n.hits = 1 ON MATCH SET n.hits = n.hits + 1"


def test_merging_twice_finds_the_node_made_the_first_time(db: quillmere.Database) -> None:
    db.execute(HITS)
    db.execute(HITS)
    assert db.query("MATCH (n:City) RETURN n") == [{"n": {"__id": 1, "__labels": ["City"], "name": "Oslo", "hits": 2}}]
    assert db.query("CALL db.counts()") == [{"kind": "label", "name": "City", "count": 1}]


def test_merged_node_is_returned_as_a_node(db: quillmere.Database) -> None:
    assert db.execute("MERGE (n:City {name: 'Oslo'}) RETURN n, n.name AS name") == [
        {"n": {"__id": 1, "__labels": ["City"], "name": "Oslo"}, "name": "Oslo"}
    ]
    assert db.execute("MERGE (n:City {name: 'Oslo'}) RETURN labels(n) AS labels") == [{"labels": ["City"]}]


@pytest.mark.parametrize(
    "cypher",
    [
        "MERGE (n:City {name: null})",
        "MERGE (a:A {k: 1})-[:T {w: null}]->(b:B {k: 2})",
        "UNWIND [1, null] AS x MERGE (c:City {name: x})",
    ],
)
def test_null_pattern_property_is_refused(db: quillmere.Database, cypher: str) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        db.execute(cypher)
    assert str(info.value) == "SemanticError(MergeReadOwnWrites) at semantic analysis: MERGE with null property value"
    assert db.query("CALL db.counts()") == []


@pytest.mark.parametrize(
    ("setup", "cypher", "check", "expected"),
    [
        # A relationship MERGE finds each end and the relationship the second time.
        (
            [],
            "MERGE (a:A {k: 1})-[:T]->(b:B {k: 2})",
            "MATCH (a:A)-[r:T]->(b:B) RETURN count(*) AS n",
            [{"n": 1}],
        ),
        # An incoming arrow stores the relationship from the last node to the first.
        (
            [],
            "MERGE (a:A {k: 1})<-[:T]-(b:B {k: 2})",
            "MATCH (x)-[:T]->(y) RETURN labels(x) AS src, labels(y) AS dst",
            [{"src": ["B"], "dst": ["A"]}],
        ),
        # A stored 1.0 is not the integer 1.
        (
            ["CREATE (:N {k: 1.0})"],
            "MERGE (n:N {k: 1})",
            "MATCH (n:N) RETURN n.k AS k ORDER BY k",
            [{"k": 1.0}, {"k": 1}],
        ),
        # Of two fitting nodes the lower id is found.
        (
            ["CREATE (:N {k: 1, tag: 'first'})", "CREATE (:N {k: 1, tag: 'second'})"],
            "MERGE (n:N {k: 1}) ON MATCH SET n.seen = true",
            "MATCH (n:N) RETURN n.tag AS tag, n.seen AS seen ORDER BY tag",
            [{"tag": "first", "seen": True}, {"tag": "second", "seen": None}],
        ),
        # Parallel relationships: the one holding the pattern's pairs is found; ON CREATE writes only a new one.
        (
            [
                "CREATE (a:A {k: 1})-[:T {w: 1}]->(b:B {k: 2})",
                "MATCH (a:A), (b:B) CREATE (a)-[:T {w: 2}]->(b)",
            ],
            "MERGE (a:A {k: 1})-[r:T {w: 2}]->(b:B {k: 2}) ON MATCH SET r.hit = true ON CREATE SET r.new = true",
            "MATCH ()-[r:T]->() RETURN r.w AS w, r.hit AS hit, r.new AS new ORDER BY w",
            [{"w": 1, "hit": None, "new": None}, {"w": 2, "hit": True, "new": None}],
        ),
        (
            ["CREATE (a:A {k: 1})-[:T {w: 1}]->(b:B {k: 2})"],
            "MERGE (a:A {k: 1})-[r:T {w: 3}]->(b:B {k: 2}) ON CREATE SET r.new = true",
            "MATCH ()-[r:T]->() RETURN r.w AS w, r.new AS new ORDER BY w",
            [{"w": 1, "new": None}, {"w": 3, "new": True}],
        ),
    ],
)
def test_what_merge_finds(
    db: quillmere.Database, setup: list[str], cypher: str, check: str, expected: list[dict[str, Any]]
) -> None:
    run_all(db, setup)
    db.execute(cypher)
    db.execute(cypher)
    assert db.query(check) == expected


def test_merge_per_matched_row_creates_once_and_yields_every_row(db: quillmere.Database) -> None:
    run_all(db, ["CREATE (:P {name: 'a', city: 'Oslo'})", "CREATE (:P {name: 'b', city: 'Oslo'})"])
    db.execute("CREATE (:P {name: 'c', city: 'Oslo'})")
    rows = db.execute("MATCH (p:P) MERGE (c:City {name: p.city}) RETURN p.name AS p, c.name AS c ORDER BY p")
    assert rows == [{"p": "a", "c": "Oslo"}, {"p": "b", "c": "Oslo"}, {"p": "c", "c": "Oslo"}]
    assert db.query("MATCH (c:City) RETURN count(*) AS n") == [{"n": 1}]


def test_undirected_merge_marks_the_existing_relationship(db: quillmere.Database) -> None:
    db.execute("CREATE (:A)-[:R]->(:B)")
    db.execute("MATCH (a:A), (b:B) MERGE (a)-[r:R]-(b) ON MATCH SET r.seen = true")
    assert db.query("MATCH (x)-[r:R]->(y) RETURN labels(x) AS x, labels(y) AS y, r.seen AS seen") == [
        {"x": ["A"], "y": ["B"], "seen": True}
    ]


# ---- each item acts on what it names, and sees it ----


@pytest.mark.parametrize(
    ("setup", "cypher", "check", "expected"),
    [
        # An item naming an end node writes that node, not the merged relationship.
        (
            [],
            "MERGE (a:A {k: 1})-[r:T]->(b:B {k: 2}) ON CREATE SET a.x = 1, b.y = 2",
            "MATCH (a:A)-[r:T]->(b:B) RETURN a.x AS ax, b.y AS by, r.x AS rx, r.y AS ry",
            [{"ax": 1, "by": 2, "rx": None, "ry": None}],
        ),
        # An item naming a node of the input row writes that node.
        (
            ["CREATE (:P {name: 'Ann'})"],
            "MATCH (p:P) MERGE (c:City {name: 'Oslo'}) ON CREATE SET p.city = 'Oslo'",
            "MATCH (p:P), (c:City) RETURN p.city AS p, c.city AS c",
            [{"p": "Oslo", "c": None}],
        ),
        # A relationship item reads the relationship it writes.
        (
            ["MERGE (a:A {k: 1})-[r:T]->(b:B {k: 2}) ON CREATE SET r.hits = 1"],
            "MERGE (a:A {k: 1})-[r:T]->(b:B {k: 2}) ON MATCH SET r.hits = r.hits + 1",
            "MATCH ()-[r:T]->() RETURN r.hits AS hits",
            [{"hits": 2}],
        ),
        (
            ["CREATE (:A)-[:T {hits: 5}]->(:B)"],
            "MATCH (a:A), (b:B) MERGE (a)-[r:T]->(b) ON MATCH SET r += {hits: r.hits * 2}",
            "MATCH ()-[r:T]->() RETURN r.hits AS hits",
            [{"hits": 10}],
        ),
        # The end node the input row does not hold is found or created from its pattern and bound.
        (
            ["CREATE (:A {k: 0})"],
            "MATCH (a:A) MERGE (a)-[:T]->(b:B {k: 1}) ON CREATE SET b.made = a.k",
            "MATCH (a:A)-[:T]->(b:B) RETURN b.k AS k, b.made AS made",
            [{"k": 1, "made": 0}],
        ),
        # ON MATCH SET n = s copies the properties of the node s.
        (
            ["CREATE (:Src {x: 1, y: 'two'})", "CREATE (:N {k: 1, gone: true})"],
            "MATCH (s:Src) MERGE (n:N {k: 1}) ON MATCH SET n = s",
            "MATCH (n:N) RETURN n",
            [{"n": {"__id": 2, "__labels": ["N"], "x": 1, "y": "two"}}],
        ),
        # Values are stored unchecked: a map, as CREATE would.
        (
            [],
            "MERGE (n:N {k: 1}) ON CREATE SET n.tags = {a: 1}",
            "MATCH (n:N) RETURN n.tags AS tags",
            [{"tags": {"a": 1}}],
        ),
    ],
)
def test_items_write_what_they_name(
    db: quillmere.Database, setup: list[str], cypher: str, check: str, expected: list[dict[str, Any]]
) -> None:
    run_all(db, setup)
    db.execute(cypher)
    assert db.query(check) == expected


def test_end_node_bound_by_merge_reaches_later_clauses(db: quillmere.Database) -> None:
    db.execute("CREATE (:A {k: 0})")
    rows = db.execute("MATCH (a:A) MERGE (a)-[:T]->(b:B {k: 1}) RETURN b")
    assert rows == [{"b": {"__id": 2, "__labels": ["B"], "k": 1}}]
    db.execute("MATCH (a:A) MERGE (a)-[:T]->(b:B {k: 1})")
    assert db.query("MATCH (a:A)-[:T]->(b:B) RETURN count(*) AS n") == [{"n": 1}]


@pytest.mark.parametrize(
    ("item", "params", "error", "text"),
    [
        (
            "n = 5.5",
            {},
            quillmere.ParseError,
            "SemanticError(Other) at semantic analysis: SET properties requires a map value",
        ),
        (
            "n += 'x'",
            {},
            quillmere.ParseError,
            "SemanticError(Other) at semantic analysis: SET properties requires a map value",
        ),
        (
            "n = [1, 2]",
            {},
            quillmere.ParseError,
            "SemanticError(Other) at semantic analysis: SET properties requires a map value",
        ),
        # An integer is no node id, also when it equals one (the N node's own id is 1).
        (
            "n = 1",
            {},
            quillmere.ParseError,
            "SemanticError(Other) at semantic analysis: SET properties requires a map value",
        ),
        (
            "n = $id",
            {"id": 999},
            quillmere.ParseError,
            "SemanticError(Other) at semantic analysis: SET properties requires a map value",
        ),
    ],
)
def test_map_items_refuse_what_is_no_map(
    db: quillmere.Database, item: str, params: dict[str, Any], error: type[Exception], text: str
) -> None:
    db.execute("CREATE (:N {k: 1, keep: true})")
    with pytest.raises(error) as info:
        db.execute(f"MERGE (n:N {{k: 1}}) ON MATCH SET {item}", params)
    assert str(info.value) == text
    assert db.query("MATCH (n:N) RETURN n") == [{"n": {"__id": 1, "__labels": ["N"], "k": 1, "keep": True}}]


@pytest.mark.parametrize(
    ("cypher", "variable", "found"),
    [
        ("UNWIND [1] AS n MERGE (n)-[:R]->(m)", "n", "Integer"),
        ("UNWIND ['x'] AS n MERGE (n)-[:R]->(m)", "n", "String"),
        ("UNWIND [[1, 2]] AS n MERGE (n)-[:R]->(m)", "n", "List"),
        ("UNWIND [{k: 1}] AS n MERGE (n)-[:R]->(m)", "n", "Map"),
        ("UNWIND [2.5] AS n MERGE (n)<-[:R]-(m)", "n", "Float"),
        # The row's first value is a node, the second a number: each row is named by what it holds.
        ("MATCH (a:A) UNWIND [a, 7] AS n MERGE (a)-[:R]->(n)", "n", "Integer"),
    ],
)
def test_a_merge_end_that_is_no_node_is_named_by_its_type(
    db: quillmere.Database, cypher: str, variable: str, found: str
) -> None:
    db.execute("CREATE (:A)")
    with pytest.raises(quillmere.QuillbaseError) as info:
        db.execute(cypher)
    assert str(info.value) == (
        f"TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `{variable}` but was {found}"
    )
    assert db.query("MATCH (n) RETURN count(n) AS n") == [{"n": 1}]
    assert db.query("MATCH ()-[r]->() RETURN count(r) AS r") == [{"r": 0}]


def test_index_lookups_follow_what_merge_writes(db: quillmere.Database) -> None:
    db.execute("CREATE (:City {name: 'Oslo'})")
    db.execute("CREATE INDEX ON :City(name)")
    by_name = "MATCH (c:City) WHERE c.name = $name RETURN id(c) AS id"
    assert "IndexLookup" in db.query("EXPLAIN " + by_name, {"name": "x"})[0]["plan"]
    db.execute("MERGE (c:City {name: 'Oslo'}) ON MATCH SET c.name = 'Rome'")
    assert db.query(by_name, {"name": "Oslo"}) == []
    assert db.query(by_name, {"name": "Rome"}) == [{"id": 1}]
    db.execute("MERGE (c:City {name: 'Rome'}) ON MATCH SET c += {name: 'Paris'}")
    assert db.query(by_name, {"name": "Rome"}) == []
    assert db.query(by_name, {"name": "Paris"}) == [{"id": 1}]
    db.execute("MERGE (c:City {name: 'Bergen'})")
    assert db.query(by_name, {"name": "Bergen"}) == [{"id": 2}]
    # The second MERGE finds the node through the index entry the first one made.
    db.execute("MERGE (c:City {name: 'Bergen'})")
    assert db.query("MATCH (c:City) RETURN count(*) AS n") == [{"n": 2}]


@pytest.mark.parametrize("indexed", [False, True], ids=["scanned", "indexed"])
@pytest.mark.parametrize(
    "value",
    [float("nan"), [1.5, float("nan")], [[float("nan")], []]],
    ids=["nan", "list-holding-nan", "nested-list-holding-nan"],
)
@pytest.mark.parametrize(
    "cypher",
    [
        "MERGE (n:N {k: $v}) ON MATCH SET n.hit = true",
        "UNWIND [1, 2] AS x MERGE (n:N {k: $v}) ON MATCH SET n.hit = true",
        "MERGE (n:N {k: $v})-[:T]->(:M) ON MATCH SET n.hit = true",
    ],
    ids=["alone", "streamed", "relationship"],
)
def test_merge_finds_a_stored_value_equal_in_content_that_equality_misses(
    db: quillmere.Database, indexed: bool, value: Any, cypher: str
) -> None:
    # `=` holds for no NaN, while MERGE matches a stored value of the same content: the search for candidates
    # must not drop the node `=` cannot find.
    if indexed:
        db.execute("CREATE INDEX ON :N(k)")
    db.execute("CREATE (:N {k: $v})-[:T]->(:M)", {"v": value})
    db.execute(cypher, {"v": value})
    assert db.query("MATCH (n:N) RETURN n.hit AS hit") == [{"hit": True}]


def test_relationship_deleted_earlier_is_not_found_again(db: quillmere.Database) -> None:
    # SET on the deleted relationship writes nothing back, so MERGE finds nothing and makes a new one.
    db.execute("CREATE (:A)-[:T {old: true}]->(:B)")
    rows = db.execute(
        "MATCH (a:A)-[r:T]->(b:B) DELETE r SET r.x = 1 WITH a, b MERGE (a)-[q:T]->(b) RETURN q.old AS old, q.x AS x"
    )
    assert rows == [{"old": None, "x": None}]
    assert db.query("MATCH ()-[r:T]->() RETURN r.old AS old, r.x AS x") == [{"old": None, "x": None}]
    assert {"kind": "edge_type", "name": "T", "count": 1} in db.query("CALL db.counts()")


def test_merge_creates_the_end_each_row_does_not_bind(db: quillmere.Database) -> None:
    db.execute("CREATE (:X {v: 1}), (:X {v: 2}), (:C {v: 0})")
    cypher = "MATCH (a:X) MERGE (a)-[:M]->(c:C) RETURN a.v AS v, id(c) AS c, c.v AS cv ORDER BY v"
    first = db.execute(cypher)
    # One new C per row; the C that was there already is no row's end.
    assert [(row["v"], row["cv"]) for row in first] == [(1, None), (2, None)]
    assert len({row["c"] for row in first}) == 2
    assert db.execute(cypher) == first
    assert db.query("MATCH (c:C) RETURN count(c) AS n") == [{"n": 3}]
    assert db.query("MATCH (:C {v: 0})<-[r]-() RETURN count(r) AS n") == [{"n": 0}]
