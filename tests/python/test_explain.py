"""EXPLAIN shows the plan that runs: where the physical planning step runs an operator in place of the logical one
(a distinct-ends walk, a counted path, top-N, a seeded source, a path left unbuilt, an optional hop over the left
rows, an expansion filling less than everything) its line says so; elsewhere the line is the logical operator's."""

from typing import Any

import pytest

import quillmere


@pytest.fixture
def chain(db: quillmere.Database) -> quillmere.Database:
    """(1)-[:FOLLOWS]->(2)-[:FOLLOWS]->(3), indexed by id."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute("CREATE (:Person {id: 1})-[:FOLLOWS]->(:Person {id: 2})-[:FOLLOWS]->(:Person {id: 3})")
    return db


ONE = "IndexLookup :Person.(id = I64(1)) AS {} (est. 1 rows)"


@pytest.mark.parametrize(
    ("cypher", "params", "plan", "rows"),
    [
        # Only distinct ends are counted: a search over nodes; counting every path enumerates them.
        (
            "MATCH (p:Person {id: 1})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
                "    DistinctEndsWalk (p)-[:FOLLOWS*1..3]->(x) (est. 1 rows)",
                "      " + ONE.format("p"),
            ],
            [{"n": 2}],
        ),
        (
            "MATCH (p:Person {id: 1})-[:FOLLOWS*1..3]->(x) RETURN count(x) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
                "    Expand (p)-[:FOLLOWS*1..3]->(x) (no labels, no walk list, hands on no input) (est. 1 rows)",
                "      " + ONE.format("p"),
            ],
            [{"n": 2}],
        ),
        # Two single hops whose middle nothing reads: one search, the first hop without a line of its own.
        (
            "MATCH (p:Person {id: 1})-[:FOLLOWS]->(m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
                "    DistinctEndsWalk (p)-[:FOLLOWS*1..1]->(m)-[:FOLLOWS*1..1]->(x) (est. 0 rows)",
                "      " + ONE.format("p"),
            ],
            [{"n": 1}],
        ),
        # A count over hops and filters on their nodes: one counted path runs them all; two hops from every node
        # of a scan, one type each, counted as a sum over the middle node.
        (
            "MATCH (a:Person)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) RETURN count(*) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  TwoHopCount (a:Person)-[:FOLLOWS*1..1]->(b)-[:FOLLOWS*1..1]->(c) by (b) (aggs=1) (est. 1 rows)",
            ],
            [{"n": 1}],
        ),
        (
            "MATCH (a:Person)-[:FOLLOWS]->(b) WHERE b.id > 2 RETURN b.id AS id, count(b) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  CountPaths (a)-[:FOLLOWS*1..1]->(b) (keys=1, aggs=1) (est. 1 rows)",
                "    Scan :Person AS a (est. 3 rows)",
            ],
            [{"id": 3, "n": 1}],
        ),
        # A sort read only up to a LIMIT keeps only that many rows, SKIP included; a folded parameter as well.
        (
            "MATCH (p:Person) RETURN p.id AS id ORDER BY id DESC LIMIT 2",
            None,
            [
                "Limit 2 (est. 2 rows)",
                "  Project (est. 3 rows)",
                "    TopN 2 (est. 3 rows)",
                "      Scan :Person AS p (est. 3 rows)",
            ],
            [{"id": 3}, {"id": 2}],
        ),
        (
            "MATCH (p:Person) RETURN p.id AS id ORDER BY id SKIP 1 LIMIT $n",
            {"n": 1},
            [
                "Limit 1 (est. 1 rows)",
                "  Skip 1 (est. 2 rows)",
                "    Project (est. 3 rows)",
                "      TopN 2 (est. 3 rows)",
                "        Scan :Person AS p (est. 3 rows)",
            ],
            [{"id": 2}],
        ),
        (
            "MATCH (p:Person) RETURN p.id AS id ORDER BY id",
            None,
            [
                "Project (est. 3 rows)",
                "  Sort (est. 3 rows)",
                "    Scan :Person AS p (est. 3 rows)",
            ],
            [{"id": 1}, {"id": 2}, {"id": 3}],
        ),
        # On an Apply's right side a source whose variable the left rows bind reads that node; one they do not
        # bind searches as it would alone. The right side's hop fills only what the rows over the join read.
        (
            # (the UNWIND keeps the clauses apart: joined, they would make one chain and no Apply)
            "MATCH (a:Person {id: 1}) UNWIND [0] AS z MATCH (a)-[:FOLLOWS]->(b) RETURN b.id AS id",
            None,
            [
                "Project (est. 2 rows)",
                "  CorrelatedJoin (est. 2 rows)",
                "    Unwind AS z (est. 3 rows)",
                "      " + ONE.format("a"),
                "    Expand (a)-[:FOLLOWS*1..1]->(b) (adjacency read, no labels, no relationship, hands on no input)"
                " (est. 1 rows)",
                "      SeededScan : AS a (est. 1 rows)",
            ],
            [{"id": 2}],
        ),
        (
            "MATCH (a:Person {id: 1}) MATCH (b:Person {id: 2}) RETURN b.id AS id",
            None,
            [
                "Project (est. 1 rows)",
                "  CorrelatedJoin (est. 1 rows)",
                "    " + ONE.format("a"),
                "    IndexLookup :Person.(id = I64(2)) AS b (est. 1 rows)",
            ],
            [{"id": 2}],
        ),
        # One optional hop from a node the left rows bind runs straight over them.
        (
            "MATCH (a:Person) OPTIONAL MATCH (a)-[:FOLLOWS]->(b) RETURN a.id AS a, b.id AS b",
            None,
            [
                "Project (est. 3 rows)",
                "  LeftOuterJoin (hop over left rows, adjacency read, no labels, no relationship, hands on a)"
                " (est. 3 rows)",
                "    Scan :Person AS a (est. 3 rows)",
                "    Expand (a)-[:FOLLOWS*1..1]->(b) (key-range read) (est. 2 rows)",
                "      SeededScan : AS a (est. 3 rows)",
            ],
            [{"a": 1, "b": 2}, {"a": 2, "b": 3}, {"a": 3, "b": None}],
        ),
        # A hop whose far end the row holds tests the relationships to that node: one bound before, or one a filter
        # right over the hop says it is; an incoming one is read from that node.
        (
            "MATCH (p:Person {id: 1})-[:FOLLOWS]->(f)-[:FOLLOWS]->(g) WHERE g = p RETURN f.id AS n",
            None,
            [
                "Project (est. 0 rows)",
                "  Filter (est. 0 rows)",
                "    Expand (f)-[:FOLLOWS*1..1]->(g) (into p, adjacency read, no labels, no relationship, hands on f, p)"
                " (est. 0 rows)",
                "      Expand (p)-[:FOLLOWS*1..1]->(f) (key-range read, no labels) (est. 1 rows)",
                "        " + ONE.format("p"),
            ],
            [],
        ),
        (
            "MATCH (f)-[:FOLLOWS]->(p:Person {id: 1})-[:FOLLOWS]->(f) RETURN f.id AS n",
            None,
            [
                "Project (est. 0 rows)",
                "  Expand (p)<-[:FOLLOWS*1..1]-(f) (into f, read from f, adjacency read, no labels, no relationship,"
                " hands on no input) (est. 0 rows)",
                "    Expand (p)-[:FOLLOWS*1..1]->(f) (key-range read, no labels) (est. 1 rows)",
                "      " + ONE.format("p"),
            ],
            [],
        ),
        # The count of one hop from a looked-up node, filtered nowhere, is the node's degree: the hop reads it.
        (
            "MATCH (p:Person {id: 1})-[:FOLLOWS]->(f) RETURN count(f) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
                "    Expand (p)-[:FOLLOWS*1..1]->(f) (adjacency read, no labels, no relationship, hands on no input)"
                " (est. 1 rows)",
                "      " + ONE.format("p"),
            ],
            [{"n": 1}],
        ),
        # A path only counted is not assembled.
        (
            "MATCH p = (a:Person {id: 1})-[:FOLLOWS*1..2]->(b) RETURN count(p) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
                "    MaterializePath (value unread) (est. 1 rows)",
                "      Expand (a)-[:FOLLOWS*1..2]->(b) (no labels, no walk properties) (est. 1 rows)",
                "        " + ONE.format("a"),
            ],
            [{"n": 2}],
        ),
        (
            "MATCH p = (a:Person {id: 1})-[:FOLLOWS*1..2]->(b) RETURN length(p) AS n",
            None,
            [
                "Project (est. 1 rows)",
                "  MaterializePath (est. 1 rows)",
                "    Expand (a)-[:FOLLOWS*1..2]->(b) (no labels) (est. 1 rows)",
                "      " + ONE.format("a"),
            ],
            [{"n": 1}, {"n": 2}],
        ),
    ],
)
def test_explain_shows_the_operator_that_runs(
    chain: quillmere.Database, cypher: str, params: dict[str, Any] | None, plan: list[str], rows: list[dict[str, Any]]
) -> None:
    # Twice: the first plans the statement, the second takes it (and its physical plan) from the plan cache.
    for _ in range(2):
        assert chain.query("EXPLAIN " + cypher, params)[0]["plan"].splitlines() == plan
    assert chain.query(cypher, params) == rows
