"""Batch creation from Python: ids and stored properties, relationships beside a parallel one, a missing end, the
order in which arguments are converted and checked, the name rule with its quoting, and nothing written on bad
input."""

import re
from collections.abc import Iterator
from typing import Any

import pytest

import quillmere


@pytest.fixture
def people() -> Iterator[quillmere.Database]:
    """Ann (1) and Bob (2) with Ann -[:KNOWS {since: 2020}]-> Bob."""
    database = quillmere.Database.open_memory()
    database.execute("CREATE (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}), (a)-[:KNOWS {since: 2020}]->(b)")
    yield database
    database.close()


def counts(database: quillmere.Database) -> tuple[int, int]:
    nodes = database.query("MATCH (n) RETURN count(n) AS c")[0]["c"]
    edges = database.query("MATCH ()-[r]->() RETURN count(r) AS c")[0]["c"]
    return nodes, edges


def name_error(argument: str, quoted: str) -> str:
    return re.escape(f"{argument} {quoted} must match [A-Za-z_][A-Za-z0-9_]* for batch operations")


def test_nodes_and_edges_are_created_and_found_after_commit(people: quillmere.Database) -> None:
    tx = people.begin_write()
    assert tx.batch_create_nodes("Person", [{"name": "Cy"}, {"name": "Di", "tags": ["x"], "gone": None}]) == [3, 4]
    assert tx.batch_create_nodes("Person", []) == []
    assert tx.batch_create_edges("KNOWS", []) is None
    assert tx.batch_create_edges("KNOWS", [(3, 4)]) is None
    tx.commit()
    found = people.query("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.name = 'Cy' RETURN b.name AS n, b.tags AS t")
    assert found == [{"n": "Di", "t": ["x"]}]
    assert people.query("MATCH (n:Person {name: 'Di'}) RETURN keys(n) AS k") == [{"k": ["name", "tags"]}]
    assert counts(people) == (4, 2)
    assert people.query("CALL db.counts()") == [
        {"kind": "label", "name": "Person", "count": 4},
        {"kind": "edge_type", "name": "KNOWS", "count": 2},
    ]
    with pytest.raises(RuntimeError, match="^transaction is already finished$"):
        tx.batch_create_nodes("Person", [{"name": "Ed"}])
    with pytest.raises(RuntimeError, match="^transaction is already finished$"):
        tx.batch_create_edges("KNOWS", [(1, 2)])


def test_relationships_beside_a_parallel_one_keep_their_own_properties(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        tx.batch_create_edges("KNOWS", [(1, 2, {"since": 2021}), (1, 2, {"since": 2022}, "ignored")])
    rows = people.query("MATCH (:Person {name: 'Ann'})-[r:KNOWS]->(:Person {name: 'Bob'}) RETURN r.since AS s")
    assert rows == [{"s": 2020}, {"s": 2021}, {"s": 2022}]


def test_ids_continue_after_a_batch(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        tx.batch_create_nodes("City", [{}, {"name": "Oslo"}])
    assert people.execute("CREATE (n:City) RETURN id(n) AS id") == [{"id": 5}]
    assert people.query("MATCH (n:City) RETURN id(n) AS id, n.name AS name ORDER BY id") == [
        {"id": 3, "name": None},
        {"id": 4, "name": "Oslo"},
        {"id": 5, "name": None},
    ]


def test_a_value_the_relationship_cannot_store_fails_in_the_transaction(people: quillmere.Database) -> None:
    tx = people.begin_write()
    with pytest.raises(quillmere.ParseError, match=re.escape("maps, nodes, relationships, and paths cannot be stored")):
        tx.batch_create_edges("KNOWS", [(2, 1, {"w": 1}), (1, 1, {"m": {"a": 1}})])
    tx.rollback()
    assert counts(people) == (2, 1)


def missing_end_text(missing: int, end: str, index: int) -> str:
    """The error text of a batch whose relationship at `index` names a missing node at its `end`."""
    return (
        f"node not found: NodeId({missing})\n  hint: the {end} of the relationship at index {index} of the "
        "batch; nothing of the batch was written"
    )


def graph_state(database: quillmere.Database | quillmere.WriteTransaction) -> list[Any]:
    """Every relationship with its properties, and the counters."""
    edges = database.query(
        "MATCH (a)-[r]->(b) RETURN id(a) AS a, type(r) AS t, id(b) AS b, properties(r) AS p ORDER BY a, b, t"
    )
    return [edges, database.query("CALL db.counts()")]


@pytest.mark.parametrize(
    ("edges", "missing", "end", "index"),
    [
        ([(1, 2), (999, 1, {"w": 1})], 999, "source", 1),
        ([(2, 0), (5, 1)], 0, "destination", 0),  # the first missing end in order is named
        ([(1, 1), (1, 2**63)], 2**63, "destination", 1),
        ([(1, 2, {"m": {"a": 1}}), (1, 7)], 7, "destination", 1),  # before a value that cannot be stored
    ],
)
def test_a_missing_end_raises_and_writes_nothing_of_the_batch(
    people: quillmere.Database, edges: Any, missing: int, end: str, index: int
) -> None:
    before = graph_state(people)
    with people.begin_write() as tx:
        with pytest.raises(quillmere.NodeNotFoundError) as info:
            tx.batch_create_edges("KNOWS", edges)
        assert str(info.value) == missing_end_text(missing, end, index)
        assert graph_state(tx) == before
        # The transaction goes on.
        tx.batch_create_edges("KNOWS", [(1, 2, {"since": 2024})])
    rows = people.query("MATCH (:Person {name: 'Ann'})-[r:KNOWS]->(:Person {name: 'Bob'}) RETURN r.since AS s")
    assert rows == [{"s": 2020}, {"s": 2024}]
    assert counts(people) == (2, 2)


@pytest.mark.parametrize(
    ("name", "accepted", "quoted"),
    [
        ("_x", True, ""),
        ("A1", True, ""),
        ("Bad-Label", False, '"Bad-Label"'),
        ("", False, '""'),
        ("1A", False, '"1A"'),
        ("Étoile", False, '"Étoile"'),
        ('a"b\\c', False, '"a\\"b\\\\c"'),
        ("a\tb\rc\nd\0", False, '"a\\tb\\rc\\nd\\0"'),
        ("x\x1by\x7f\x85", False, '"x\\u{1b}y\\u{7f}\\u{85}"'),
    ],
)
def test_name_rule_and_quoting(people: quillmere.Database, name: str, accepted: bool, quoted: str) -> None:
    with people.begin_write() as tx:
        if accepted:
            assert tx.batch_create_nodes(name, [{}]) == [3]
            assert tx.batch_create_edges(name, [(1, 3)]) is None
        else:
            with pytest.raises(ValueError, match="^" + name_error("label", quoted) + "$"):
                tx.batch_create_nodes(name, [{}])
            with pytest.raises(ValueError, match="^" + name_error("edge_type", quoted) + "$"):
                tx.batch_create_edges(name, [(1, 2)])
    assert counts(people) == ((3, 2) if accepted else (2, 1))


NODE_BAD_INPUT: list[tuple[Any, Any, type[BaseException], str]] = [
    (1, [{}], TypeError, "argument 'label': 'int' object is not an instance of 'str'"),
    ("Person", "abc", TypeError, "argument 'nodes': a str cannot be taken as a list"),
    ("Person", 5, TypeError, "argument 'nodes': 'int' object is not an instance of 'Sequence'"),
    ("Person", [{}, 1], TypeError, "argument 'nodes': 'int' object is not an instance of 'dict'"),
    ("Person", [{"a": 1}, {1: "x"}], TypeError, "'int' object is not an instance of 'str'"),
    ("Person", [{"a": 1}, {"s": {1}}], ValueError, "unsupported property type: set"),
    # the dicts are converted before the label is tested
    ("Bad-Label", [{"s": {1}}], ValueError, "unsupported property type: set"),
]

EDGE_BAD_INPUT: list[tuple[Any, Any, type[BaseException], str]] = [
    ("KNOWS", "ab", TypeError, "argument 'edges': a str cannot be taken as a list"),
    ("KNOWS", [[1, 2]], TypeError, "argument 'edges': 'list' object is not an instance of 'tuple'"),
    # the type is tested before any tuple is read
    ("Bad-Type", [(1,)], ValueError, name_error("edge_type", '"Bad-Type"')),
    ("KNOWS", [(1, 2), (1,)], IndexError, "tuple index out of range"),
    ("KNOWS", [(1, 2), (1, 2, [3])], ValueError, "edge tuple third element must be a dict"),
    ("KNOWS", [(1, 2), (-1, 2)], OverflowError, "can't convert negative int to unsigned"),
    ("KNOWS", [(1, 2), (1, 2**64)], OverflowError, "int too big to convert"),
    ("KNOWS", [(1, 2), ("1", 2)], TypeError, "'str' object cannot be interpreted as an integer"),
    ("KNOWS", [(1, 2), (1, 2, {2: 3})], TypeError, "'int' object is not an instance of 'str'"),
    ("KNOWS", [(1, 2), (1, 2, {"s": {1}})], ValueError, "unsupported property type: set"),
]


@pytest.mark.parametrize(("label", "nodes", "error", "text"), NODE_BAD_INPUT)
def test_bad_node_batches_write_nothing(
    people: quillmere.Database, label: Any, nodes: Any, error: type[BaseException], text: str
) -> None:
    with people.begin_write() as tx:
        with pytest.raises(error, match=re.escape(text)):
            tx.batch_create_nodes(label, nodes)
        assert tx.batch_create_nodes("Person", [{}]) == [3]  # no id was taken
    assert counts(people) == (3, 1)


@pytest.mark.parametrize(("edge_type", "edges", "error", "text"), EDGE_BAD_INPUT)
def test_bad_edge_batches_write_nothing(
    people: quillmere.Database, edge_type: Any, edges: Any, error: type[BaseException], text: str
) -> None:
    with people.begin_write() as tx:
        with pytest.raises(error, match=text if edge_type == "Bad-Type" else re.escape(text)):
            tx.batch_create_edges(edge_type, edges)
    assert counts(people) == (2, 1)


def test_a_finished_transaction_checks_its_arguments_first(people: quillmere.Database) -> None:
    tx = people.begin_write()
    tx.rollback()
    with pytest.raises(ValueError, match="unsupported property type: set"):
        tx.batch_create_nodes("Person", [{"s": {1}}])
    with pytest.raises(ValueError, match=name_error("label", '"Bad-Label"')):
        tx.batch_create_nodes("Bad-Label", [{}])
    with pytest.raises(IndexError):
        tx.batch_create_edges("KNOWS", [(1,)])
    with pytest.raises(RuntimeError, match="^transaction is already finished$"):
        tx.batch_create_edges("KNOWS", [(1, 2)])


def test_arguments_by_keyword(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        assert tx.batch_create_nodes(nodes=({"name": "Cy"},), label="Person") == [3]
        tx.batch_create_edges(edges=[(3, 1)], edge_type="KNOWS")
    assert counts(people) == (3, 2)


def dense_graph() -> quillmere.Database:
    """Nodes 1 to 40 but 20, which was deleted."""
    database = quillmere.Database.open_memory()
    with database.begin_write() as tx:
        assert tx.batch_create_nodes("N", [{} for _ in range(40)]) == list(range(1, 41))
        tx.execute("MATCH (n) WHERE id(n) = 20 DELETE n")
    return database


@pytest.mark.parametrize(
    ("edges", "missing", "end", "index"),
    [
        # ends dense among the stored nodes, checked by one read of their keys: a gap, below the lowest, past
        # the highest
        ([(n, n + 1) for n in range(1, 19)] + [(21, 22), (23, 20), (20, 24)], 20, "destination", 19),
        ([(n, n + 1) for n in range(1, 19)] + [(0, 5)], 0, "source", 18),
        ([(n, 40 - n) for n in range(1, 19)] + [(3, 41), (42, 3)], 41, "destination", 18),
        # ends spread thinly: looked up one by one
        ([(1, 40), (40, 2**40)], 2**40, "destination", 1),
    ],
)
def test_missing_ends_among_stored_ones_are_found(edges: Any, missing: int, end: str, index: int) -> None:
    database = dense_graph()
    with database.begin_write() as tx:
        with pytest.raises(quillmere.NodeNotFoundError) as info:
            tx.batch_create_edges("E", edges)
        assert str(info.value) == missing_end_text(missing, end, index)
        # every other end is stored: without the rows naming a missing node the call succeeds
        stored = [edge for edge in edges if all(1 <= node <= 40 and node != 20 for node in edge)]
        tx.batch_create_edges("E", stored)
    assert counts(database) == (39, len(stored))
    database.close()


@pytest.mark.parametrize(
    ("nodes", "edges", "error", "argument", "index"),
    [
        ([{"a": 1}, {"b": 2}, {"s": {1}}], None, ValueError, "nodes", 2),
        ([{"a": [[1, {2}]]}], None, ValueError, "nodes", 0),
        ([{"a": 1}, {2: 1}], None, TypeError, "nodes", 1),
        (None, [(1, 2), (1, 2), (1,)], IndexError, "edges", 2),
        (None, [(1, 2), (-1, 2)], OverflowError, "edges", 1),
        (None, [(1, 2, {}), (1, 2, {"m": {"s"}})], ValueError, "edges", 1),
        (None, [(1, 2), (1, 2, 3)], ValueError, "edges", 1),
    ],
)
def test_a_row_that_cannot_be_converted_is_named(
    people: quillmere.Database, nodes: Any, edges: Any, error: type[BaseException], argument: str, index: int
) -> None:
    with people.begin_write() as tx:
        with pytest.raises(error) as info:
            if nodes is not None:
                tx.batch_create_nodes("Person", nodes)
            else:
                tx.batch_create_edges("KNOWS", edges)
        assert info.value.__notes__ == [
            f"raised by the row at index {index} of '{argument}'; nothing of the batch was written"
        ]
    assert counts(people) == (2, 1)
