"""A MATCH plans alike whichever clause leads to it: after UNWIND as after WITH. Each statement's MATCH must start
where the same MATCH after WITH starts (an index seek on a name bound before), and give the rows the WITH spelling
gives."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    """Persons 1..3 and a node without a label, with parallel F relationships, an F self-loop and F both ways."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute(
        "CREATE (a:Person {id: 1}), (b:Person {id: 2}), (c:Person {id: 3}), (d {id: 4}),"
        " (a)-[:F]->(b), (a)-[:F]->(b), (b)-[:F]->(c), (c)-[:F]->(a), (a)-[:F]->(a), (d)-[:F]->(b), (b)-[:F]->(d)"
    )
    return db


def starts(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> list[str]:
    """The plan's reading leaves (scans and seeks), without their estimates, in plan order."""
    plan = db.query("EXPLAIN " + cypher, params)[0]["plan"]
    leaves = [line.strip() for line in plan.split("\n") if re.match(r"\s*(Scan|IndexLookup|IdLookup)\b", line)]
    return [re.sub(r" \(est\. .* rows\)$", "", leaf) for leaf in leaves]


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> Counter[str]:
    return Counter(repr(sorted(row.items())) for row in db.execute(cypher, params))


SEEK_P = "IndexLookup :Person.(id = x) AS p"

# (statement, the same question spelt with WITH, parameters, the seek both must plan)
CASES = [
    (
        "UNWIND [$id] AS x MATCH (f)<-[:F]-(p:Person {id: x}) RETURN f.id AS fid",
        "WITH $id AS x MATCH (f)<-[:F]-(p:Person {id: x}) RETURN f.id AS fid",
        {"id": 1},
        SEEK_P,
    ),
    (
        "UNWIND $ids AS x MATCH (f)-[:F]->(p:Person) WHERE p.id = x RETURN x, f.id AS fid",
        "WITH $ids AS ids UNWIND ids AS x MATCH (f)-[:F]->(p:Person) WHERE p.id = x RETURN x, f.id AS fid",
        {"ids": [2, 2, 3, 9]},
        SEEK_P,
    ),
    (
        "UNWIND $ids AS x WITH x WHERE x > 1 MATCH (f)<-[:F]-(p:Person {id: x}) RETURN x, count(f) AS n",
        "WITH $ids AS ids UNWIND ids AS x WITH x WHERE x > 1 MATCH (f)<-[:F]-(p:Person {id: x})"
        " RETURN x, count(f) AS n",
        {"ids": [1, 2, 3]},
        SEEK_P,
    ),
]


@pytest.mark.parametrize(("cypher", "with_spelling", "params", "seek"), CASES)
def test_match_after_any_clause_plans_as_after_with(
    graph: quillmere.Database, cypher: str, with_spelling: str, params: dict[str, Any], seek: str
) -> None:
    assert seek in starts(graph, cypher, params)
    assert starts(graph, cypher, params) == starts(graph, with_spelling, params)
    assert rows_of(graph, cypher, params) == rows_of(graph, with_spelling, params)
