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


# Into 2: two parallel from 1, a self-loop, one from 3 and one from 5 (a :Q); into 3: one from 1; none into 1.
COUNTED = (
    "CREATE (a:P {id: 1}), (b:P {id: 2}), (c:P {id: 3}), (e:Q {id: 5}), "
    "(a)-[:F]->(b), (a)-[:F]->(b), (b)-[:F]->(b), (c)-[:F]->(b), (e)-[:F]->(b), (a)-[:F]->(c)"
)

# (statement, rows): the size of a comprehension, counted where it stands, against counts read off the graph above.
SIZE_CASES = [
    # A null node has no matches; so has a node nobody follows.
    ("OPTIONAL MATCH (p:P {id: 9}) RETURN size([(p)<-[:F]-(f) | f]) AS n", [(0,)]),
    ("MATCH (p:P {id: 1}) RETURN size([(p)<-[:F]-(f) | f.id]) AS n", [(0,)]),
    # Each outer row counts for itself, duplicates included; parallel relationships and a self-loop count each.
    ("UNWIND [2, 3, 2] AS i MATCH (p:P {id: i}) RETURN i, size([(p)<-[:F]-() | 1]) AS n", [(2, 5), (3, 1), (2, 5)]),
    # A label and a WHERE inside read the far end.
    ("MATCH (p:P {id: 2}) RETURN size([(p)<-[:F]-(f:P) | f]) AS n", [(4,)]),
    ("MATCH (p:P {id: 2}) RETURN size([(p)<-[:F]-(f) WHERE f.id > 1 | f]) AS n", [(3,)]),
    ("MATCH (p:P {id: 2}) RETURN size((p)<-[:F]-(:Q)) AS n", [(1,)]),
    # The self-loop walked both ways from 2; the two-hop walks from 1: 1->2->2 twice, 1->3->2.
    ("MATCH (p:P {id: 2}) RETURN size([(p)-[:F]-(f) | f]) AS n", [(5,)]),
    ("MATCH (p:P {id: 1}) RETURN size((p)-[:F]->()-[:F]->()) AS n", [(3,)]),
    # In a WITH, then compared, then summed over every node.
    ("MATCH (p:P) WITH p, size([(p)<-[:F]-(f) | f]) AS n WHERE n > 0 RETURN p.id, n ORDER BY p.id", [(2, 5), (3, 1)]),
    ("MATCH (p) RETURN sum(size([(p)-[:F]->(f) | f])) AS n", [(6,)]),
]


@pytest.mark.parametrize(("statement", "rows"), SIZE_CASES)
def test_size_of_a_comprehension_counts_every_match_per_row(db: quillmere.Database, statement: str,
                                                           rows: list[tuple[Any, ...]]) -> None:
    db.execute(COUNTED)
    assert [tuple(row.values()) for row in db.query(statement)] == rows


def test_a_mapping_that_fails_fails_the_count(db: quillmere.Database) -> None:
    """The count does not keep the elements, but each is still made: one that fails fails the count."""
    db.execute(COUNTED)
    with pytest.raises(quillmere.QuillbaseError, match="cannot apply `\\+` to Integer and Boolean"):
        db.query("MATCH (p:P {id: 2}) RETURN size([(p)<-[:F]-(f) | f.id + true]) AS n")
    assert db.query("MATCH (p:P {id: 1}) RETURN size([(p)<-[:F]-(f) | f.id + true]) AS n") == [{"n": 0}]


def test_a_count_needs_no_room_for_the_list(tmp_path) -> None:
    """40,000 matches under a cap of 1 MB: the list of them does not fit, their count does."""
    path = str(tmp_path / "g.qm")
    with quillmere.Database(path) as database, database.begin_write() as tx:
        ids = [row["i"] for row in tx.query("UNWIND range(0, 40000) AS k CREATE (n:H {k: k}) RETURN id(n) AS i")]
        tx.batch_create_edges("F", [(source, ids[0]) for source in ids[1:]])
        tx.commit()
    with quillmere.Database(path, max_query_memory_mb=1) as database:
        assert database.query("MATCH (h:H {k: 0}) RETURN size([(h)<-[:F]-(f) | f]) AS n") == [{"n": 40000}]
        with pytest.raises(quillmere.QuillbaseError, match="query memory"):
            database.query("MATCH (h:H {k: 0}) RETURN [(h)<-[:F]-(f) | f] AS fs")
