"""Paths from Python: named paths, shortest paths over one, several or every relationship type, and patterns of a
later clause expanded from the nodes an earlier one bound. A path comes back as the list of its node ids."""

from typing import Any

import pytest

import quillmere


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    """Ann (id 1) -[:KNOWS {since: 2020}]-> Bob (id 2)."""
    db.execute("CREATE (:Person {name: 'Ann'})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob'})")
    return db


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        ("MATCH p = (:Person {name: 'Ann'})-[:KNOWS]->(:Person) RETURN p", [{"p": [1, 2]}]),
        (
            "MATCH p = shortestPath((a:Person {name: 'Ann'})-[:KNOWS*]->(b:Person {name: 'Bob'})) RETURN p",
            [{"p": [1, 2]}],
        ),
        # No path is no match; under OPTIONAL MATCH the row stays with a null path.
        ("MATCH p = shortestPath((a:Person {name: 'Bob'})-[:KNOWS*]->(b:Person {name: 'Ann'})) RETURN p", []),
        (
            "MATCH (a:Person {name: 'Bob'}) OPTIONAL MATCH p = shortestPath((a)-[:KNOWS*]->(b:Person {name: 'Ann'})) "
            "RETURN a.name AS n, p",
            [{"n": "Bob", "p": None}],
        ),
        (
            "MATCH p = allShortestPaths((a:Person {name: 'Ann'})-[:KNOWS*]->(b:Person {name: 'Bob'})) RETURN p",
            [{"p": [1, 2]}],
        ),
        (
            "MATCH p = (a:Person {name: 'Ann'})-[*0..3]->(b) RETURN p, b.name AS n",
            [{"p": [1], "n": "Ann"}, {"p": [1, 2], "n": "Bob"}],
        ),
        (
            "MATCH p = (a:Person {name: 'Ann'})-[r:KNOWS]->(b) RETURN r.since AS since, p",
            [{"since": 2020, "p": [1, 2]}],
        ),
        # A pattern after MATCH starts from the bound node.
        ("MATCH (a:Person {name: 'Ann'}) MATCH (a)-[:KNOWS]->(b) RETURN b.name AS n", [{"n": "Bob"}]),
        (
            "MATCH (a:Person) OPTIONAL MATCH p = (a)-[:KNOWS]->(b) RETURN a.name AS n, p ORDER BY n",
            [{"n": "Ann", "p": [1, 2]}, {"n": "Bob", "p": None}],
        ),
    ],
)
def test_paths_over_ann_and_bob(people: quillmere.Database, cypher: str, rows: list[dict[str, Any]]) -> None:
    assert people.query(cypher) == rows


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        # `*` shows the path as RETURN p does, after the entities, as it orders every column.
        ("MATCH p = (a:Person)-->(b) RETURN *", [{"a": "Ann", "b": "Bob", "p": [1, 2]}]),
        ("MATCH p = (a:Person)-->(b) WITH * RETURN p", [{"p": [1, 2]}]),
        ("MATCH p = (a:Person)-->(b) WITH * RETURN length(p) AS n", [{"n": 1}]),
        ("MATCH p = (a:Person)-[*1..2]->(b) WITH * RETURN nodes(p)[1].name AS n", [{"n": "Bob"}]),
        ("MATCH p = (a:Person)-->(b) WITH *, 1 AS one RETURN count(p) AS c, one", [{"c": 1, "one": 1}]),
    ],
)
def test_star_hands_on_a_named_path(people: quillmere.Database, cypher: str, rows: list[dict[str, Any]]) -> None:
    got = people.query(cypher)
    # Entities come back whole; their names are enough to tell them apart here.
    named = [{key: value["name"] if isinstance(value, dict) and "name" in value else value
              for key, value in row.items()} for row in got]
    assert named == rows
    assert [list(row) for row in got] == [list(row) for row in rows]


def test_shortest_path_without_hop_bound_is_refused(people: quillmere.Database) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        people.query("MATCH p = shortestPath((a:Person {name: 'Ann'})-[:KNOWS]->(b:Person {name: 'Bob'})) RETURN p")
    assert str(info.value) == (
        "ArithmeticError(NumberOutOfRange) at semantic analysis: shortestPath hop count `4294967295` exceeds the "
        "configured max traversal depth of `64`"
    )


@pytest.fixture
def routes(db: quillmere.Database) -> quillmere.Database:
    """s (1) -[:A]-> m (2) -[:B]-> e (3); s -[:A]-> n (4) -[:A]-> e; e -[:A]-> s."""
    db.execute("CREATE (:N {name: 's'}), (:N {name: 'm'}), (:N {name: 'e'}), (:N {name: 'n'})")
    for src, dst, kind in [("s", "m", "A"), ("m", "e", "B"), ("s", "n", "A"), ("n", "e", "A"), ("e", "s", "A")]:
        db.execute(f"MATCH (x {{name: '{src}'}}), (y {{name: '{dst}'}}) CREATE (x)-[:{kind}]->(y)")
    return db


@pytest.mark.parametrize(
    ("pattern", "paths"),
    [
        # Untyped, or several types: every type written is searched, so the A-B route counts too.
        ("allShortestPaths((x)-[*..3]->(y))", [[1, 4, 3], [1, 2, 3]]),
        ("allShortestPaths((x)-[:A|B*..3]->(y))", [[1, 4, 3], [1, 2, 3]]),
        ("allShortestPaths((x)-[:A*..3]->(y))", [[1, 4, 3]]),
        ("allShortestPaths((x)-[:B*..3]->(y))", []),
        ("shortestPath((x)-[*..3]->(y))", [[1, 2, 3]]),
        ("shortestPath((x)<-[*..3]-(y))", [[1, 3]]),
        ("shortestPath((x)-[:B*..3]-(y))", []),
    ],
)
def test_shortest_paths_over_type_lists(routes: quillmere.Database, pattern: str, paths: list[Any]) -> None:
    rows = routes.query(f"MATCH (x {{name: 's'}}), (y {{name: 'e'}}) MATCH p = {pattern} RETURN p")
    assert [row["p"] for row in rows] == paths


@pytest.mark.parametrize("function", ["shortestPath", "allShortestPaths"])
@pytest.mark.parametrize(
    ("graph", "rows"),
    [
        ("CREATE (:A {id: 1}), (:A {id: 2})", []),
        ("CREATE (:A {id: 1})-[:R]->(:A {id: 2})", [{"n": 1}]),
        # Longer than the bound of five hops.
        ("CREATE (:A {id: 1})-[:R]->()-[:R]->()-[:R]->()-[:R]->()-[:R]->()-[:R]->(:A {id: 2})", []),
    ],
)
def test_a_shortest_path_that_is_not_found_gives_no_row(
    db: quillmere.Database, function: str, graph: str, rows: list[dict[str, Any]]
) -> None:
    db.execute(graph)
    assert db.query(f"MATCH p = {function}((a:A {{id: 1}})-[*..5]->(b:A {{id: 2}})) RETURN length(p) AS n") == rows
    optional = db.query(
        f"MATCH (a:A {{id: 1}}), (b:A {{id: 2}}) OPTIONAL MATCH p = {function}((a)-[*..5]->(b)) RETURN length(p) AS n"
    )
    assert optional == (rows or [{"n": None}])


def test_later_patterns_walk_from_bound_nodes(routes: quillmere.Database) -> None:
    # An incoming walk of two hops lists its three nodes in walk order.
    rows = routes.query("MATCH (y {name: 'e'}) MATCH p = (y)<-[:A*2]-(x) RETURN p")
    assert [row["p"] for row in rows] == [[3, 4, 1]]
    # Parallel relationships are matches of their own, in MATCH and OPTIONAL MATCH alike.
    routes.execute("MATCH (x {name: 's'}), (y {name: 'm'}) CREATE (x)-[:A {w: 2}]->(y), (x)-[:A {w: 3}]->(y)")
    for clause in ("MATCH", "OPTIONAL MATCH"):
        rows = routes.query(f"MATCH (x {{name: 's'}}) {clause} (x)-[r:A]->(y {{name: 'm'}}) RETURN r.w AS w")
        assert [row["w"] for row in rows] == [None, 2, 3], clause
    # A destination the earlier clause bound keeps only that node.
    rows = routes.query("MATCH (x {name: 's'}), (y {name: 'n'}) MATCH (x)-[:A]->(y) RETURN y.name AS n")
    assert rows == [{"n": "n"}]
