"""A counted plan answers what the rows it stands for answer: each WHERE of a counted chain is tested on the rows
that reach it, as the enumerating plan tests it, never on a node no such row holds. A conjunct that fails (a
String minus an Integer, a non-Boolean operand of AND) fails the count exactly when it fails the rows; one that
fails on a node no row reaches (unconnected, a middle node no second hop leaves, an end reached only by going back
through the relationship it came by) is never met. Each counted statement is compared with a spelling that
enumerates the rows, and its plan must count."""

import re
from typing import Any

import pytest

import quillmere

# S -> M -> E over V, every v 2; a middle node DEAD (v 'x') no V leaves; an unconnected pair X -> Y (v 'x') that
# no S reaches; M -> Z where Z's v is 'x'.
CHAIN = (
    "CREATE (s:S {v: 2})-[:V]->(m {v: 2})-[:V]->(e {v: 2}), (s)-[:V]->(dead {v: 'x'}),"
    " (x {v: 'x'})-[:V]->(y {v: 'x'})"
)
BRANCH = CHAIN + ", (m)-[:V]->(z {v: 'x'})"
# The one row of (a)-[:V]->(b)<-[:V]-(c) from S takes the relationship back: relationship uniqueness drops it.
BACK = "CREATE (s:S {v: 'x'})-[:V]->(m {v: 2})"


def outcome(db: quillmere.Database, cypher: str) -> tuple[Any, ...]:
    """What a statement answers: its rows, or the class and text of its error."""
    try:
        return ("rows", [sorted(row.items()) for row in db.query(cypher)])
    except quillmere.QuillbaseError as error:
        return ("error", type(error).__name__, str(error))


def counted_as(answer: tuple[Any, ...], column: str) -> tuple[Any, ...]:
    """The answer of the enumerating spelling as the count would give it: its number of rows in `column`."""
    if answer[0] == "error":
        return answer
    return ("rows", [[(column, len(answer[1]))]])


# (graph, counted statement, the same rows enumerated, the operator that counts)
CASES = [
    # The middle filter on a middle node no second hop leaves, and on nodes no S reaches.
    (
        CHAIN,
        "MATCH (a:S)-[:V]->(b)-[:V]->(c) WHERE b.v - 1 > 0 RETURN count(*) AS n",
        "MATCH (a:S)-[:V]->(b)-[:V]->(c) WHERE b.v - 1 > 0 RETURN a, b, c",
        "CountPaths",
    ),
    (
        CHAIN,
        "MATCH (a:S)-[:V|W]->(b)-[:V]->(c) WHERE b.v - 1 > 0 RETURN count(*) AS n",
        "MATCH (a:S)-[:V|W]->(b)-[:V]->(c) WHERE b.v - 1 > 0 RETURN a, b, c",
        "CountPaths",
    ),
    # The end filter, on nodes no S reaches.
    (
        CHAIN,
        "MATCH (a:S)-[:V]->(b)-[:V]->(c) WHERE c.v - 1 > 0 RETURN count(*) AS n",
        "MATCH (a:S)-[:V]->(b)-[:V]->(c) WHERE c.v - 1 > 0 RETURN a, b, c",
        "CountPaths",
    ),
    # The start filter over every node: X starts no two-hop row.
    (
        CHAIN,
        "MATCH (a)-[:V]->(b)-[:V]->(c) WHERE a.v - 1 > 0 RETURN count(*) AS n",
        "MATCH (a)-[:V]->(b)-[:V]->(c) WHERE a.v - 1 > 0 RETURN a, b, c",
        "CountPaths",
    ),
    # The end reached only by the row that walks its relationship back.
    (
        BACK,
        "MATCH (a:S)-[:V]->(b)<-[:V]-(c) WHERE c.v - 1 > 0 RETURN count(*) AS n",
        "MATCH (a:S)-[:V]->(b)<-[:V]-(c) WHERE c.v - 1 > 0 RETURN a, b, c",
        "CountPaths",
    ),
    # One WHERE over two nodes is one conjunction: (S, M, Z) fails b's test and still meets Z's failure.
    (
        BRANCH,
        "MATCH (a:S)-[:V|W]->(b)-[:V]->(c) WHERE b.v > 5 AND c.v - 1 > 0 RETURN count(*) AS n",
        "MATCH (a:S)-[:V|W]->(b)-[:V]->(c) WHERE b.v > 5 AND c.v - 1 > 0 RETURN a, b, c",
        "CountPaths",
    ),
    # A non-Boolean operand of AND fails the row, not only the test.
    (
        CHAIN,
        "MATCH (a:S)-[:V|W]->(b)-[:V]->(c) WHERE b.v AND c.v > 0 RETURN count(*) AS n",
        "MATCH (a:S)-[:V|W]->(b)-[:V]->(c) WHERE b.v AND c.v > 0 RETURN a, b, c",
        "CountPaths",
    ),
]


@pytest.mark.parametrize(("graph", "counted", "enumerated", "operator"), CASES)
def test_count_answers_as_its_rows(
    db: quillmere.Database, graph: str, counted: str, enumerated: str, operator: str
) -> None:
    db.execute(graph)
    assert outcome(db, counted) == counted_as(outcome(db, enumerated), "n")
    assert re.search(rf"\b{operator}\b", db.query("EXPLAIN " + counted)[0]["plan"])
