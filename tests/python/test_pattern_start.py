"""Where a MATCH pattern starts: at its cheapest node (a node bound before, a label without nodes, an index seek,
the smallest label, then every node), walking the relationships before it from their written end. Each spelling
must give the rows of the form that is written from the start already, and its plan must start where it says."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    """Persons 1..3 (2 also :Admin), a Person without an id, a node without a label, a City; parallel FOLLOWS from
    1 to 2, a FOLLOWS self-loop on 1, FOLLOWS both ways between 2 and the unlabelled node, LIVES with a since."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute(
        "CREATE (a:Person {id: 1}), (b:Person:Admin {id: 2}), (c:Person {id: 3}), (d {id: 4}), (e:City {name: 'x'}),"
        " (f:Person {name: 'no id'}),"
        " (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(b), (b)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(a), (a)-[:FOLLOWS]->(a),"
        " (b)-[:FOLLOWS]->(d), (d)-[:FOLLOWS]->(b), (f)-[:FOLLOWS]->(a),"
        " (c)-[:LIVES {since: 2000}]->(e), (a)-[:LIVES {since: 1999}]->(e)"
    )
    return db


def start_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None) -> str:
    """The plan's deepest line, the operator the only chain starts at, without its estimate."""
    plan = db.query("EXPLAIN " + cypher, params)[0]["plan"]
    return re.sub(r" \(est\. .* rows\)$", "", plan.split("\n")[-1].strip())


def explain(db: quillmere.Database, cypher: str) -> str:
    """The EXPLAIN text with the numbers of generated names left out: each statement takes its own."""
    return re.sub(r"_anon_\d+", "_anon_", db.query("EXPLAIN " + cypher, ID)[0]["plan"])


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None) -> Counter[str]:
    return Counter(repr(sorted(row.items())) for row in db.query(cypher, params))


ID = {"id": 1}

# (spelling, the form written from its start, parameters, the operator the spelling's plan starts at)
CASES = [
    (
        "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id AS x",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id AS x",
        ID,
        "IndexLookup :Person.(id = $id) AS p",
    ),
    (
        "MATCH (x)<-[:FOLLOWS*1..3]-(p:Person {id: $id}) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x) AS n",
        ID,
        "IndexLookup :Person.(id = $id) AS p",
    ),
    (
        "MATCH (x)<-[:FOLLOWS]-()<-[:FOLLOWS]-(p:Person {id: $id}) RETURN x.id AS x",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN x.id AS x",
        ID,
        "IndexLookup :Person.(id = $id) AS p",
    ),
    # Relationship uniqueness: the self-loop is one relationship, taken once on each path.
    (
        "MATCH (x)-[r1:FOLLOWS]->(y)-[r2:FOLLOWS]->(p:Person {id: 1}) RETURN x.id AS x, y.id AS y",
        "MATCH (p:Person {id: 1})<-[r2:FOLLOWS]-(y)<-[r1:FOLLOWS]-(x) RETURN x.id AS x, y.id AS y",
        None,
        "IndexLookup :Person.(id = I64(1)) AS p",
    ),
    (
        "MATCH (x)-[:FOLLOWS]-(p:Person {id: 2}) RETURN x.id AS x",
        "MATCH (p:Person {id: 2})-[:FOLLOWS]-(x) RETURN x.id AS x",
        None,
        "IndexLookup :Person.(id = I64(2)) AS p",
    ),
    # The smallest label starts; the other node's labels are still tested.
    (
        "MATCH (p:Person)-[r:LIVES]->(c:City) RETURN p.id AS p, r.since AS since",
        "MATCH (c:City)<-[r:LIVES]-(p:Person) RETURN p.id AS p, r.since AS since",
        None,
        "Scan :City AS c",
    ),
    # A relationship's inline properties and a node's, wherever the walk meets them.
    (
        "MATCH (x)-[:LIVES {since: 2000}]->(c:City {name: 'x'}) RETURN x.id AS x",
        "MATCH (c:City {name: 'x'})<-[:LIVES {since: 2000}]-(x) RETURN x.id AS x",
        None,
        "Scan :City AS c",
    ),
    # A start in the middle: onward first, then back; every label of the start node is tested.
    (
        "MATCH (a)-[:FOLLOWS]->(b:Person:Admin {id: 2})-[:FOLLOWS]->(c) RETURN a.id AS a, c.id AS c",
        "MATCH (b:Person:Admin {id: 2})-[r2:FOLLOWS]->(c), (a)-[r1:FOLLOWS]->(b) RETURN a.id AS a, c.id AS c",
        None,
        "IndexLookup :Person.(id = I64(2)) AS b",
    ),
    # A label without nodes starts: nothing is read at all.
    (
        "MATCH (x:Person)-[:FOLLOWS]->(g:Ghost) RETURN x.id AS x",
        "MATCH (g:Ghost)<-[:FOLLOWS]-(x:Person) RETURN x.id AS x",
        None,
        "Scan :Ghost AS g",
    ),
    # A null key matches nothing, seeked or not.
    (
        "MATCH (x)-[:FOLLOWS]->(p:Person {id: null}) RETURN x.id AS x",
        "MATCH (p:Person {id: null})<-[:FOLLOWS]-(x) RETURN x.id AS x",
        None,
        "IndexLookup :Person.(id = Null) AS p",
    ),
    # A named path keeps its written order; a path with no hop list to reverse may start anywhere.
    (
        "MATCH q = (x)-[:FOLLOWS]->(p:Person {id: 3}) RETURN [n IN nodes(q) | n.id] AS ids, length(q) AS n",
        "MATCH (p:Person {id: 3})<-[:FOLLOWS]-(x) RETURN [x.id, p.id] AS ids, 1 AS n",
        None,
        "IndexLookup :Person.(id = I64(3)) AS p",
    ),
    # A named walk stays in written order: the start is not past it, but may be before it.
    (
        "MATCH (x)-[:FOLLOWS]->(m:Person {id: 2})-[rs:FOLLOWS*1..2]->(y)"
        " RETURN x.id AS x, [r IN rs | [startNode(r).id, endNode(r).id]] AS hops",
        "MATCH (m:Person {id: 2})-[rs:FOLLOWS*1..2]->(y), (x)-[r0:FOLLOWS]->(m)"
        " RETURN x.id AS x, [r IN rs | [startNode(r).id, endNode(r).id]] AS hops",
        None,
        "IndexLookup :Person.(id = I64(2)) AS m",
    ),
]


@pytest.mark.parametrize(("spelling", "usual", "params", "start"), CASES)
def test_a_pattern_starts_at_its_cheapest_node_and_gives_the_same_rows(
    graph: quillmere.Database, spelling: str, usual: str, params: dict[str, Any] | None, start: str
) -> None:
    assert start_of(graph, spelling, params) == start
    expected = rows_of(graph, usual, params)
    assert rows_of(graph, spelling, params) == expected


# The forms written from their far end plan exactly as the forms written from their start: the same lookup, and
# the same operators chosen above it (a distinct-ends walk, a counted path).
SAME_PLANS = [
    (
        "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
    ),
    (
        "MATCH (x)<-[:FOLLOWS*1..3]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
    ),
    (
        "MATCH (x)<-[:FOLLOWS]-()<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
    ),
    (
        "MATCH (x)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(x) RETURN count(x)",
    ),
]


@pytest.mark.parametrize(("spelling", "usual"), SAME_PLANS)
def test_a_form_written_from_its_far_end_plans_as_the_usual_form(
    graph: quillmere.Database, spelling: str, usual: str
) -> None:
    assert explain(graph, spelling) == explain(graph, usual)
    assert rows_of(graph, spelling, ID) == rows_of(graph, usual, ID)
