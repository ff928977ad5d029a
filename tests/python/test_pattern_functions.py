"""exists() and size() given a pattern: exists() answers whether the pattern matches, as EXISTS { } does, and size()
counts its matches, as the size of a pattern comprehension does, in every clause an expression stands in."""

from typing import Any

import pytest

import quillmere

# Incoming F: 1 from 3, 2 from 1, 3 from 1 and 2, none into 4. Two-hop walks out: 2 from 1, 1 from 2, 2 from 3.
FOLLOWS = (
    "CREATE (a:P {id: 1}), (b:P {id: 2}), (c:P {id: 3}), (d:P {id: 4}), "
    "(a)-[:F]->(b), (b)-[:F]->(c), (c)-[:F]->(a), (a)-[:F]->(c)"
)

# Each clause holds the expression at {} with the pattern written from `p`; SET writes, so every statement is run
# as a writing one on a fresh graph.
CLAUSES = [
    "MATCH (p:P) WHERE {} RETURN p.id AS id ORDER BY id",
    "MATCH (p:P) RETURN p.id AS id, {} AS v ORDER BY id",
    "MATCH (p:P) WITH p.id AS id, {} AS v RETURN id, v ORDER BY id",
    "MATCH (p:P) WITH p WHERE {} RETURN p.id AS id ORDER BY id",
    "MATCH (p:P) RETURN p.id AS id ORDER BY {}, id",
    "MATCH (p:P) RETURN p.id AS id, CASE WHEN {} THEN 'y' ELSE 'n' END AS v ORDER BY id",
    "MATCH (x:P) WITH x ORDER BY x.id WITH collect(x) AS ps RETURN [p IN ps WHERE {} | p.id] AS v",
    "MATCH (p:P) SET p.v = {} WITH p RETURN p.id AS id, p.v AS v ORDER BY id",
]

# (spelled as a function, the same question spelled as EXISTS { }). The last two hold for node 3 alone and for all
# but node 3, so an answer that is the same for every node sorts apart from the right one too.
EXISTS_FORMS = [
    ("exists((p)<-[:F]-())", "EXISTS { (p)<-[:F]-() }"),
    ("EXISTS ( (p)<-[:F]-() )", "EXISTS { (p)<-[:F]-() }"),
    ("exists((p)-[:F]->()-[:F]->(:P {id: 2}))", "EXISTS { (p)-[:F]->()-[:F]->(:P {id: 2}) }"),
    ("NOT exists((p)-[:F]->()-[:F]->(:P {id: 2}))", "NOT EXISTS { (p)-[:F]->()-[:F]->(:P {id: 2}) }"),
]

# The WHERE and CASE clauses compare the count; the others take it as it is.
SIZE_CLAUSES = [
    clause.format("{} = 0") if "WHERE {}" in clause or "WHEN {}" in clause else clause for clause in CLAUSES
]

# (spelled as a function, the same count spelled as the size of a pattern comprehension).
SIZE_FORMS = [
    ("size((p)<-[:F]-())", "size([(p)<-[:F]-() | 1])"),
    ("SIZE( (p)-[:F]->()-[:F]->() )", "size([(p)-[:F]->()-[:F]->() | 1])"),
]


def answer(db: quillmere.Database, cypher: str) -> list[dict[str, Any]]:
    db.execute("MATCH (n) DETACH DELETE n")
    db.execute(FOLLOWS)
    return db.execute(cypher)


@pytest.mark.parametrize("clause", CLAUSES)
@pytest.mark.parametrize(("spelled", "reference"), EXISTS_FORMS)
def test_exists_of_a_pattern_is_whether_it_matches(
    db: quillmere.Database, clause: str, spelled: str, reference: str
) -> None:
    assert answer(db, clause.format(spelled)) == answer(db, clause.format(reference))


@pytest.mark.parametrize("clause", SIZE_CLAUSES)
@pytest.mark.parametrize(("spelled", "reference"), SIZE_FORMS)
def test_size_of_a_pattern_counts_its_matches(
    db: quillmere.Database, clause: str, spelled: str, reference: str
) -> None:
    assert answer(db, clause.format(spelled)) == answer(db, clause.format(reference))


def test_unaliased_items_are_named_as_written_and_answer_per_node(db: quillmere.Database) -> None:
    db.execute(FOLLOWS)
    rows = db.query(
        "MATCH (p:P) WHERE size((p)<-[:F]-()) = 0 OR NOT exists((p)-[:F]->()-[:F]->()) RETURN p.id AS id"
    )
    assert rows == [{"id": 4}]
    rows = db.query(
        "MATCH (p:P) RETURN p.id, exists((p)<-[:F]-()), size((p)-[:F]->()-[:F]->()), "
        "sum(size((p)<-[:F]-())) AS n ORDER BY p.id"
    )
    assert rows == [
        {"p.id": 1, "exists((p)<-[:F]-())": True, "size((p)-[:F]->()-[:F]->())": 2, "n": 1},
        {"p.id": 2, "exists((p)<-[:F]-())": True, "size((p)-[:F]->()-[:F]->())": 1, "n": 1},
        {"p.id": 3, "exists((p)<-[:F]-())": True, "size((p)-[:F]->()-[:F]->())": 2, "n": 2},
        {"p.id": 4, "exists((p)<-[:F]-())": False, "size((p)-[:F]->()-[:F]->())": 0, "n": 0},
    ]
