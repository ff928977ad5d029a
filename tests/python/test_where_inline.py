"""A MATCH's WHERE conjuncts that an inline label or property would have said (`v:L`, `v.k = e`, `v.k IN [e]`,
`id(v) = e`, `v.k IN list` under an index) plan as that inline form: each spelling gives the rows of the form
written inline and of the same condition kept as one filter, and its plan starts at the seek. A writing
statement's MATCH does the same: it writes what its inline form writes."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    return filled(db)


def filled(db: quillmere.Database) -> quillmere.Database:
    """Persons with ids 1, 2 (also :Admin), 3, 1.0 (a float), a list [1, 2], a Person without an id, an unlabelled
    node with id 1; parallel FOLLOWS 1 -> 2, a FOLLOWS self-loop on 1, a cycle 1 -> 2 -> 3 -> 1."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute(
        "CREATE (a:Person {id: 1, name: 'ann', age: 30}), (b:Person:Admin {id: 2, name: 'bob', age: 60}),"
        " (c:Person {id: 3, name: 'cat', age: 40}), (d:Person {id: 1.0, name: 'dan'}), (e:Person {id: [1, 2]}),"
        " (f:Person {name: 'no id', age: 20}), (g {id: 1, name: 'unlabelled'}),"
        " (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(a), (b)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(a),"
        " (f)-[:FOLLOWS]->(a), (g)-[:FOLLOWS]->(a), (d)-[:FOLLOWS]->(g)"
    )
    return db


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None) -> Counter[str]:
    return Counter(repr(sorted(row.items())) for row in db.query(cypher, params))


def as_one_filter(cypher: str) -> str:
    """The same statement with its WHERE one opaque condition, which nothing moves out."""
    return re.sub(r" WHERE (.*) RETURN ", r" WHERE coalesce(\1, false) RETURN ", cypher)


def plan_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None) -> str:
    return re.sub(r" \(est\. [^)]* rows\)", "", db.query("EXPLAIN " + cypher, params)[0]["plan"])


ID = {"id": 1}
SEEK = "IndexLookup :Person.(id = $id) AS p"

# (spelling, the inline form, parameters, a line its plan must hold)
CASES = [
    ("MATCH (p) WHERE p:Person AND p.id = $id RETURN p.name AS x", "MATCH (p:Person {id: $id}) RETURN p.name AS x",
     ID, SEEK),
    ("MATCH (p {id: $id}) WHERE p:Person RETURN p.name AS x", "MATCH (p:Person {id: $id}) RETURN p.name AS x", ID,
     SEEK),
    ("MATCH (p:Person) WHERE p.id IN [$id] RETURN p.name AS x", "MATCH (p:Person {id: $id}) RETURN p.name AS x", ID,
     SEEK),
    ("MATCH (p) WHERE $id = p.id AND p:Person RETURN p.name AS x", "MATCH (p:Person {id: $id}) RETURN p.name AS x",
     ID, SEEK),
    # null finds nothing either way; 1.0 finds the integer 1 as `=` does, and an integer the float.
    ("MATCH (p) WHERE p:Person AND p.id = $id RETURN p.name AS x", "MATCH (p:Person {id: $id}) RETURN p.name AS x",
     {"id": None}, SEEK),
    ("MATCH (p) WHERE p:Person AND p.id = 1.0 RETURN p.name AS x", "MATCH (p:Person {id: 1.0}) RETURN p.name AS x",
     None, "IndexLookup :Person.(id = F64(1.0)) AS p"),
    ("MATCH (p) WHERE p:Person AND p.id = [1, 2] RETURN p.name AS x",
     "MATCH (p:Person {id: [1, 2]}) RETURN p.name AS x", None, "IndexLookup :Person.(id = [1, 2]) AS p"),
    ("MATCH (p) WHERE p:Person AND p.id = [1.0, $id + 1] RETURN p.name AS x",
     "MATCH (p:Person {id: [1.0, $id + 1]}) RETURN p.name AS x", ID, "IndexLookup :Person.(id = ["),
    ("MATCH (p:Person) WHERE p.id = $id + 1 RETURN p.name AS x", "MATCH (p:Person {id: $id + 1}) RETURN p.name AS x",
     ID, "IndexLookup :Person.(id = $id + 1) AS p"),
    # Several labels: the first written one is scanned or sought, the others tested.
    ("MATCH (p) WHERE p:Person:Admin AND p.id = 2 RETURN p.name AS x",
     "MATCH (p:Person:Admin {id: 2}) RETURN p.name AS x", None, "IndexLookup :Person.(id = I64(2)) AS p"),
    ("MATCH (a:Person)-[:FOLLOWS]->(b) WHERE b:Admin RETURN a.name AS x",
     "MATCH (a:Person)-[:FOLLOWS]->(b:Admin) RETURN a.name AS x", None, "Scan :Admin AS b"),
    # An inline value already there: the other value stays a filter, the same one says nothing more.
    ("MATCH (p:Person {id: 1}) WHERE p.id = 2 RETURN p.name AS x", "MATCH (p:Person {id: 1}) WHERE false RETURN"
     " p.name AS x", None, "Filter"),
    ("MATCH (p:Person {id: 1}) WHERE p.id = 1 RETURN p.name AS x", "MATCH (p:Person {id: 1}) RETURN p.name AS x",
     None, "IndexLookup :Person.(id = I64(1)) AS p"),
    # The start moves to the node the WHERE keys, across parallel relationships and the self-loop.
    ("MATCH (f)<-[:FOLLOWS]-(p) WHERE p:Person AND p.id = $id RETURN f.id AS x",
     "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id AS x", ID, SEEK),
    ("MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) WHERE a:Person AND b:Person AND c:Person AND b.age < 50"
     " RETURN count(*) AS x",
     "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 RETURN count(*) AS x", None,
     "TwoHopCount (a:Person)"),
    ("MATCH p = shortestPath((a:Person)-[:FOLLOWS*]->(b:Person)) WHERE a.id = $a AND b.id = $b"
     " RETURN length(p) AS x",
     "MATCH p = shortestPath((a:Person {id: $a})-[:FOLLOWS*]->(b:Person {id: $b})) RETURN length(p) AS x",
     {"a": 3, "b": 2}, "IndexLookup :Person.(id = $b) AS b"),
    # A conjunct reading a name the patterns bind stays a filter; the label beside it still moves.
    ("MATCH (a)-[:FOLLOWS]->(b) WHERE a:Person AND b.id = a.id RETURN a.name AS x",
     "MATCH (a:Person)-[:FOLLOWS]->(b) WHERE b.id = a.id RETURN a.name AS x", None, "Scan :Person AS a"),
    # A later MATCH: the name bound before keys the seek.
    ("MATCH (a:Person {id: 3}) MATCH (b)-[:FOLLOWS]->(x) WHERE b:Person AND b.id = a.id - 2 RETURN x.name AS x",
     "MATCH (a:Person {id: 3}) MATCH (b:Person {id: a.id - 2})-[:FOLLOWS]->(x) RETURN x.name AS x", None,
     "IndexLookup :Person.(id = a.id - 2) AS b"),
]


@pytest.mark.parametrize(("cypher", "inline", "params", "line"), CASES)
def test_a_where_spelling_plans_and_answers_as_the_inline_form(
    graph: quillmere.Database, cypher: str, inline: str, params: dict[str, Any] | None, line: str
) -> None:
    got = rows_of(graph, cypher, params)
    assert got == rows_of(graph, inline, params)
    assert got == rows_of(graph, as_one_filter(cypher), params)
    assert line in plan_of(graph, cypher, params)


# (list, the names found: each node once, whichever elements find it)
# An inline property that reads another variable of its own MATCH: (the inline form, the same test in WHERE). The
# walk may start at the property's node, or bind its pattern first, before that variable has a value.
CROSS_READS = [
    ("MATCH (a:Person), (b:Person {id: a.id + 1}) RETURN a.name AS x, b.name AS y",
     "MATCH (a:Person), (b:Person) WHERE b.id = a.id + 1 RETURN a.name AS x, b.name AS y"),
    ("MATCH (b:Person {id: a.id + 1}), (a:Person {name: 'ann'}) RETURN b.name AS x",
     "MATCH (b:Person), (a:Person {name: 'ann'}) WHERE b.id = a.id + 1 RETURN b.name AS x"),
    ("MATCH (a:Person {id: b.id}), (b:Person {id: a.id}) RETURN a.name AS x, b.name AS y",
     "MATCH (a:Person), (b:Person) WHERE a.id = b.id AND b.id = a.id RETURN a.name AS x, b.name AS y"),
    ("MATCH (b {id: a.id})<-[:FOLLOWS]-(a:Person {name: 'ann'}) RETURN b.name AS x",
     "MATCH (b)<-[:FOLLOWS]-(a:Person {name: 'ann'}) WHERE b.id = a.id RETURN b.name AS x"),
    ("MATCH (a)-[:FOLLOWS]->(b), (c {name: b.name}) RETURN a.name AS x, c.name AS y",
     "MATCH (a)-[:FOLLOWS]->(b), (c) WHERE c.name = b.name RETURN a.name AS x, c.name AS y"),
    ("MATCH ({name: a.name})-[:FOLLOWS]->(a:Person) RETURN a.name AS x",
     "MATCH (s)-[:FOLLOWS]->(a:Person) WHERE s.name = a.name RETURN a.name AS x"),
]


@pytest.mark.parametrize(("inline", "where"), CROSS_READS)
def test_an_inline_property_reading_another_variable_of_its_match_answers_as_where(
    graph: quillmere.Database, inline: str, where: str
) -> None:
    expected = rows_of(graph, where, None)
    assert rows_of(graph, as_one_filter(where), None) == expected
    assert rows_of(graph, inline, None) == expected


def test_a_walk_property_reading_another_variable_of_its_match_holds_on_each_hop(db: quillmere.Database) -> None:
    db.execute("CREATE (a:A {x: 1})-[:R {w: 1}]->(m)-[:R {w: 1}]->(b:B {id: 7})-[:R {w: 2}]->(c:C)")
    for cypher, count in [
        ("MATCH (a:A)-[:R*1..3 {w: a.x}]->(b) RETURN count(*) AS c", 2),
        ("MATCH (b:B {id: 7})<-[:R*1..2 {w: a.x}]-(a:A) RETURN count(*) AS c", 1),
        ("MATCH (c:C)<-[:R*1..3 {w: a.x}]-(a:A) RETURN count(*) AS c", 0),
        ("MATCH (b:B)<-[:R*0..2 {w: a.x}]-(a:A {x: 5}) RETURN count(*) AS c", 0),
        ("MATCH (a:A)-[:R*0..1 {w: b.id}]->(b) RETURN count(*) AS c", 1),
    ]:
        assert db.query(cypher) == [{"c": count}], cypher


IN_LISTS = [
    ([1, 2], ["ann", "bob", "dan"]),
    ([1, 1, 1.0, None], ["ann", "dan"]),
    ([None], []),
    ([], []),
    ([[1, 2], 3], ["cat", None]),
]


@pytest.mark.parametrize(("ids", "names"), IN_LISTS)
def test_a_list_is_sought_element_by_element(graph: quillmere.Database, ids: list[Any], names: list[Any]) -> None:
    by_param = "MATCH (p:Person) WHERE p.id IN $ids RETURN p.name AS x"
    assert sorted(graph.query(by_param, {"ids": ids}), key=repr) == sorted(({"x": n} for n in names), key=repr)
    assert rows_of(graph, by_param, {"ids": ids}) == rows_of(graph, as_one_filter(by_param), {"ids": ids})
    assert "IndexLookup :Person.(id IN $ids) AS p" in plan_of(graph, by_param, {"ids": ids})
    # Written out, a list of constants (a list element is no constant key) is sought the same way.
    if ids and all(element is not None and not isinstance(element, list) for element in ids):
        written = f"MATCH (p:Person) WHERE p.id IN {ids!r} AND p.age > 0 RETURN p.name AS x"
        assert rows_of(graph, written, None) == rows_of(graph, as_one_filter(written), None)
        assert "IndexLookup :Person.(id IN " in plan_of(graph, written, None)


def test_a_list_seek_keeps_the_errors_and_nulls_of_in(graph: quillmere.Database) -> None:
    query = "MATCH (p:Person) WHERE p.id IN $ids RETURN p.name AS x"
    assert "IndexLookup :Person.(id IN $ids) AS p" in plan_of(graph, query, {"ids": None})
    assert graph.query(query, {"ids": None}) == []
    with pytest.raises(quillmere.QuillbaseError, match="IN requires a list on the right side"):
        graph.query(query, {"ids": 5})
    # A subquery's node bound outside is tested against the list rather than sought.
    seeded = "MATCH (p:Person) WHERE EXISTS { MATCH (p:Person) WHERE p.id IN $ids } RETURN p.name AS x"
    assert "SeededIndexLookup :Person.(id IN $ids) AS p" in plan_of(graph, seeded, {"ids": [2, 1.0]})
    for ids in ([2, 1.0], [None, 3], None):
        assert rows_of(graph, seeded, {"ids": ids}) == rows_of(graph, query, {"ids": ids}), ids
    with pytest.raises(quillmere.QuillbaseError, match="IN requires a list on the right side"):
        graph.query(seeded, {"ids": 5})
    # Without an index on the property the membership stays a filter.
    assert "Filter" in plan_of(graph, "MATCH (p:Person) WHERE p.name IN $ids RETURN p", {"ids": ["ann"]})


def test_an_id_conjunct_is_the_lookup_beside_labels_and_other_conjuncts(graph: quillmere.Database) -> None:
    ann = graph.query("MATCH (p:Person {name: 'ann'}) RETURN id(p) AS i")[0]["i"]
    unlabelled = graph.query("MATCH (p {name: 'unlabelled'}) RETURN id(p) AS i")[0]["i"]
    for cypher, params, want in [
        ("MATCH (p) WHERE p:Person AND id(p) = $i RETURN p.name AS x", {"i": ann}, ["ann"]),
        ("MATCH (p:Person) WHERE id(p) = $i AND p.age > 40 RETURN p.name AS x", {"i": ann}, []),
        ("MATCH (p:Person) WHERE p.age < 40 AND id(p) = $i RETURN p.name AS x", {"i": ann}, ["ann"]),
        ("MATCH (p:Person) WHERE id(p) = $i RETURN p.name AS x", {"i": unlabelled}, []),
        ("MATCH (p:Person) WHERE id(p) = $i RETURN p.name AS x", {"i": None}, []),
        # The chain starts at the node its id finds, across the parallel relationships and the self-loop.
        ("MATCH (x)<-[:FOLLOWS]-(p) WHERE id(p) = $i RETURN x.name AS x", {"i": ann}, ["ann", "bob", "bob"]),
    ]:
        assert sorted(row["x"] for row in graph.query(cypher, params)) == want, cypher
        assert graph.query(as_one_filter(cypher), params) == graph.query(cypher, params), cypher
        assert "IdLookup id(p)" in plan_of(graph, cypher, params), cypher


def test_a_full_text_lookup_takes_a_label_moved_inline(graph: quillmere.Database) -> None:
    with graph.begin_write() as tx:
        tx.create_fulltext_index_ci("Person", "name")
        tx.commit()
    for cypher in [
        "MATCH (p) WHERE p:Person AND p.name CONTAINS $s RETURN count(*) AS x",
        "MATCH (p) WHERE p.name CONTAINS $s AND p:Person AND p.age > 10 RETURN count(*) AS x",
    ]:
        assert "FullTextLookup :Person.name AS p" in plan_of(graph, cypher, {"s": "a"}), cypher
        for needle in ("a", "AN", "zz"):
            assert graph.query(cypher, {"s": needle}) == graph.query(as_one_filter(cypher), {"s": needle}), cypher


def state_of(db: quillmere.Database) -> Counter[str]:
    """Every node and relationship with its labels or type and properties, and the properties of its ends."""
    nodes = db.query("MATCH (n) RETURN labels(n) AS l, properties(n) AS p")
    rels = db.query(
        "MATCH (a)-[r]->(b) RETURN type(r) AS t, properties(r) AS p, properties(a) AS a, properties(b) AS b"
    )
    return Counter(repr(sorted(row.items())) for row in nodes + rels)


def with_opaque_where(cypher: str) -> str:
    return re.sub(r" WHERE (.*?) (SET|CREATE|MERGE|DETACH|REMOVE|WITH) ", r" WHERE coalesce(\1, false) \2 ", cypher)


# (writing spelling, its inline form, the seek its plan starts at, where EXPLAIN shows the statement)
WRITES = [
    ("MATCH (p) WHERE p:Person AND p.id = $id SET p.seen = true", "MATCH (p:Person {id: $id}) SET p.seen = true",
     None),
    ("MATCH (p:Person) WHERE $id = p.id REMOVE p.age", "MATCH (p:Person {id: $id}) REMOVE p.age", None),
    ("MATCH (p:Person) WHERE p.id IN [$id] DETACH DELETE p", "MATCH (p:Person {id: $id}) DETACH DELETE p", None),
    ("MATCH (f)<-[:FOLLOWS]-(p) WHERE p:Person AND p.id = $id SET f.followed = true",
     "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) SET f.followed = true", None),
    ("MATCH (p:Person) WHERE p.id = $id CREATE (p)-[:TAGGED]->(:Tag)",
     "MATCH (p:Person {id: $id}) CREATE (p)-[:TAGGED]->(:Tag)", SEEK),
    ("MATCH (p:Person) WHERE p.id = $id WITH p SET p.seen = true",
     "MATCH (p:Person {id: $id}) WITH p SET p.seen = true", SEEK),
    ("MATCH (p:Person) WHERE p.id = $id MERGE (p)-[:LIKES]->(t:Tag {n: 1})",
     "MATCH (p:Person {id: $id}) MERGE (p)-[:LIKES]->(t:Tag {n: 1})", SEEK),
    ("MATCH (a:Person), (p:Person) WHERE a.id = 3 AND p.id = $id CREATE (a)-[:KNOWS]->(p)",
     "MATCH (a:Person {id: 3}), (p:Person {id: $id}) CREATE (a)-[:KNOWS]->(p)", SEEK),
    ("MATCH (x)<-[:FOLLOWS]-(p) WHERE p:Person AND p.id = $id CREATE (x)-[:SEEN]->(p)",
     "MATCH (x)<-[:FOLLOWS]-(p:Person {id: $id}) CREATE (x)-[:SEEN]->(p)", SEEK),
]


@pytest.mark.parametrize(("cypher", "inline", "line"), WRITES)
def test_a_writing_statement_seeks_and_writes_as_its_inline_form(cypher: str, inline: str, line: str | None) -> None:
    states = []
    for spelling in (cypher, inline, with_opaque_where(cypher)):
        database = filled(quillmere.Database.open_memory())
        try:
            database.execute(spelling, ID)
            states.append(state_of(database))
            if line is not None and spelling == cypher:
                assert line in plan_of(database, cypher, ID)
        finally:
            database.close()
    assert states[0] == states[1] == states[2]


@pytest.mark.parametrize("where", ["count(p) > 0", "p", "m.id = 1", "(p)-->(q)"])
def test_a_writing_statement_checks_its_where_as_a_reading_one(graph: quillmere.Database, where: str) -> None:
    with pytest.raises(quillmere.QuillbaseError) as reading:
        graph.query(f"MATCH (p:Person) WHERE {where} RETURN p")
    before = state_of(graph)
    for tail in ("SET p.seen = true", "WITH p SET p.seen = true", "DETACH DELETE p", "CREATE (p)-[:T]->(:Tag)",
                 "MERGE (p)-[:T]->(t:Tag)", "REMOVE p.age"):
        with pytest.raises(quillmere.QuillbaseError) as writing:
            graph.execute(f"MATCH (p:Person) WHERE {where} {tail}")
        assert str(writing.value).splitlines()[0] == str(reading.value).splitlines()[0], tail
    assert state_of(graph) == before


# (statement under the index, the same question with the seek read apart from the comparison)
OUTER_COMPARISONS = [
    ("MATCH (b:Person) MATCH (q:Person {id: 3}) WHERE q.age = b.age RETURN b.name",
     "MATCH (b:Person) MATCH (q:Person {id: 3}) WHERE q.age + 0 = b.age RETURN b.name"),
    ("MATCH (b:Person) MATCH (q:Person) WHERE q.id = 3 AND b.age = q.age RETURN b.name",
     "MATCH (b:Person) MATCH (q:Person {id: 3}) WHERE q.age + 0 = b.age RETURN b.name"),
    ("MATCH (b:Person) WHERE EXISTS { MATCH (q:Person) WHERE q.age = b.age AND q.id = $id } RETURN b.name",
     "MATCH (b:Person) WHERE EXISTS { MATCH (q:Person) WHERE q.age + 0 = b.age AND q.id = $id } RETURN b.name"),
    ("MATCH (b:Person) OPTIONAL MATCH (q:Person {id: 3}) WHERE q.age = b.age RETURN b.name, q.name",
     "MATCH (b:Person) OPTIONAL MATCH (q:Person {id: 3}) WHERE q.age + 0 = b.age RETURN b.name, q.name"),
]


@pytest.mark.parametrize(("statement", "reference"), OUTER_COMPARISONS)
def test_a_seek_keeps_its_comparison_with_a_name_bound_before(
    graph: quillmere.Database, statement: str, reference: str
) -> None:
    """The node an index finds is compared with a node bound before the clause on the row that holds both."""
    want = Counter(tuple(row.values()) for row in graph.query(reference, {"id": 3}))
    assert want and Counter(tuple(row.values()) for row in graph.query(statement, {"id": 3})) == want
    assert "IndexLookup" in graph.query("EXPLAIN " + statement, {"id": 3})[0]["plan"]
