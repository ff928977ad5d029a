"""Consecutive MATCH clauses, and the comma patterns of one MATCH, that meet end to end are planned as one chain
walked from its cheapest node, so the counting plans see it whole. Relationship uniqueness stays per clause as
written: a relationship of a later clause may be one of an earlier clause's, never one of its own clause's. Each
spelling must give the rows of a form that enumerates them clause by clause (the clauses kept apart by an UNWIND)
or, for one clause, of the pattern written as one chain; rows compare as multisets."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    """Persons 1..3 (2 also :Admin), a node 4 without a label, an :Admin 5 that is no Person; FOLLOWS twice from 1
    to 2 (parallel), a FOLLOWS self-loop on 1, FOLLOWS both ways between 2 and 4, a LIKES self-loop on 3. Each
    relationship has its own k."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute(
        "CREATE (a:Person {id: 1}), (b:Person:Admin {id: 2}), (c:Person {id: 3}), (d {id: 4}), (e:Admin {id: 5}),"
        " (a)-[:FOLLOWS {k: 1}]->(b), (a)-[:FOLLOWS {k: 2}]->(b), (a)-[:FOLLOWS {k: 3}]->(a),"
        " (b)-[:FOLLOWS {k: 4}]->(c), (c)-[:FOLLOWS {k: 5}]->(a), (b)-[:FOLLOWS {k: 6}]->(d),"
        " (d)-[:FOLLOWS {k: 7}]->(b), (e)-[:FOLLOWS {k: 8}]->(b), (c)-[:LIKES {k: 9}]->(c)"
    )
    return db


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> Counter[str]:
    return Counter(repr(sorted(row.items())) for row in db.query(cypher, params))


def plan_of(db: quillmere.Database, cypher: str, params: dict[str, Any]) -> str:
    return re.sub(r"_anon_(rel_)?\d+", "_", db.query("EXPLAIN " + cypher, params)[0]["plan"])


ID1 = {"id": 1}
ID2 = {"id": 2}

# (spelling, a form giving the same rows by other means, parameters, the operator its plan must run the chain by)
CASES = [
    # The self-loop on 1 taken by both clauses reaches 1 itself: one clause would need two relationships.
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) UNWIND [0] AS _s MATCH (m)-[:FOLLOWS]->(x)"
        " RETURN count(DISTINCT x) AS n",
        ID1,
        "DistinctEndsWalk",
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS*1..2]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) UNWIND [0] AS _s MATCH (m)-[:FOLLOWS*1..2]->(x)"
        " RETURN count(DISTINCT x) AS n",
        ID1,
        "DistinctEndsWalk",
    ),
    (
        "MATCH (p:Person {id: $id}) MATCH (p)-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x) AS n",
        ID2,
        "DistinctEndsWalk",
    ),
    # Counted over the middle node: the self-loop walked twice is a row of two clauses.
    (
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person) MATCH (b)-[:FOLLOWS]->(c:Person) RETURN count(*) AS n",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person) UNWIND [0] AS _s MATCH (b)-[:FOLLOWS]->(c:Person)"
        " RETURN count(*) AS n",
        {},
        "TwoHopCount",
    ),
    # Hops of opposite ways: (a, r, b, r, a) is a row of two clauses.
    (
        "MATCH (a:Person {id: $id})-[:FOLLOWS]->(b) MATCH (b)<-[:FOLLOWS]-(c) RETURN c.id AS c, count(*) AS n",
        "MATCH (a:Person {id: $id})-[:FOLLOWS]->(b) UNWIND [0] AS _s MATCH (b)<-[:FOLLOWS]-(c)"
        " RETURN c.id AS c, count(*) AS n",
        ID1,
        "CountPaths",
    ),
    (
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person) WHERE b.id < 3 MATCH (b)-[:FOLLOWS]->(c:Person) WHERE c.id > 1"
        " RETURN count(*) AS n",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person) WHERE b.id < 3 UNWIND [0] AS _s MATCH (b)-[:FOLLOWS]->(c:Person)"
        " WHERE c.id > 1 RETURN count(*) AS n",
        {},
        "TwoHopCount",
    ),
    # One clause: every relationship distinct, as in the chain written whole.
    (
        "MATCH (b:Person)-[:FOLLOWS]->(c:Person), (a:Person)-[:FOLLOWS]->(b) WHERE b.id < 3 AND c.id > 1"
        " RETURN count(*) AS n",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.id < 3 AND c.id > 1"
        " RETURN count(*) AS n",
        {},
        "TwoHopCount",
    ),
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m), (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x) AS n",
        ID1,
        "DistinctEndsWalk",
    ),
    # In-degrees counted by the end met in both clauses; the unlabelled 4 and the :Admin 5 are followers too.
    (
        "MATCH (p:Person) MATCH (f)-[:FOLLOWS]->(p) RETURN p.id AS p, count(f) AS n ORDER BY n DESC, p LIMIT 2",
        "MATCH (p:Person) UNWIND [0] AS _s MATCH (f)-[:FOLLOWS]->(p) RETURN p.id AS p, count(f) AS n"
        " ORDER BY n DESC, p LIMIT 2",
        {},
        "CountDegrees",
    ),
    # The node met in both clauses carries the labels of both.
    (
        "MATCH (a)-[r:FOLLOWS]->(b:Admin) MATCH (b:Person)-[s:FOLLOWS]->(c) RETURN a.id AS a, r.k AS r, s.k AS s",
        "MATCH (a)-[r:FOLLOWS]->(b:Admin) UNWIND [0] AS _s MATCH (b:Person)-[s:FOLLOWS]->(c)"
        " RETURN a.id AS a, r.k AS r, s.k AS s",
        {},
        "Expand",
    ),
    # Returned relationships: every row enumerated, the later clause free to take the earlier one's back.
    (
        "MATCH (a:Person {id: $id})-[r]->(b) MATCH (b)<-[s]-(a) RETURN r.k AS r, s.k AS s",
        "MATCH (a:Person {id: $id})-[r]->(b) UNWIND [0] AS _s MATCH (b)<-[s]-(a) RETURN r.k AS r, s.k AS s",
        ID1,
        "Expand",
    ),
    # Three clauses: t must differ from s (its own clause) but may be r.
    (
        "MATCH (a:Person {id: $id})-[r]->(b) MATCH (b)-[s]->(c)-[t]->(d) MATCH (d)-[u]-(e)"
        " RETURN r.k AS r, s.k AS s, t.k AS t, u.k AS u",
        "MATCH (a:Person {id: $id})-[r]->(b) UNWIND [0] AS _s MATCH (b)-[s]->(c)-[t]->(d) UNWIND [0] AS _t"
        " MATCH (d)-[u]-(e) RETURN r.k AS r, s.k AS s, t.k AS t, u.k AS u",
        ID1,
        "Expand",
    ),
]


@pytest.mark.parametrize(("spelling", "reference", "params", "runs_by"), CASES)
def test_spelling_is_one_chain_with_the_rows_of_its_reference(
    graph: quillmere.Database, spelling: str, reference: str, params: dict[str, Any], runs_by: str
) -> None:
    assert rows_of(graph, spelling, params) == rows_of(graph, reference, params)
    plan = plan_of(graph, spelling, params)
    assert "CorrelatedJoin" not in plan and "CrossProduct" not in plan, plan
    assert runs_by in plan, plan


# (two clauses, the same chain in one clause, parameters): the relationships one clause keeps apart may coincide
# across two, so the two clauses give more rows.
WIDER = [
    (
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) RETURN x.id AS x",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m)-[:FOLLOWS]->(x) RETURN x.id AS x",
        ID1,
    ),
    (
        "MATCH (a:Person {id: $id})-[r]->(b) MATCH (b)<-[s]-(a) RETURN r.k AS r, s.k AS s",
        "MATCH (a:Person {id: $id})-[r]->(b)<-[s]-(a) RETURN r.k AS r, s.k AS s",
        ID1,
    ),
]


@pytest.mark.parametrize(("two_clauses", "one_clause", "params"), WIDER)
def test_later_clause_may_take_an_earlier_clause_relationship(
    graph: quillmere.Database, two_clauses: str, one_clause: str, params: dict[str, Any]
) -> None:
    wide = rows_of(graph, two_clauses, params)
    narrow = rows_of(graph, one_clause, params)
    assert wide != narrow and not narrow - wide
    assert "CorrelatedJoin" not in plan_of(graph, two_clauses, params)


def test_explain_lists_what_a_hop_must_differ_from_where_clauses_join(graph: quillmere.Database) -> None:
    plan = plan_of(
        graph,
        "MATCH (a:Person {id: $id})-[r]->(b) MATCH (b)-[s]->(c)-[t]->(d) RETURN r.k, s.k, t.k",
        ID1,
    )
    lines = [line.strip() for line in plan.split("\n")]
    assert any(line.startswith("Expand (b)-[:**1..1]->(c) [distinct from none]") for line in lines), plan
    assert any(line.startswith("Expand (c)-[:**1..1]->(d) [distinct from s]") for line in lines), plan
    # A single clause's hops differ from every relationship before them: nothing is listed.
    assert "distinct from" not in plan_of(graph, "MATCH (a:Person {id: $id})-[r]->(b), (b)-[s]->(c) RETURN r, s", ID1)
