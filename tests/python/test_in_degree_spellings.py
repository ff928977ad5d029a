"""A per-row count of one hop (the size of a pattern comprehension over every scanned person) gives the counts the
grouped form gives, 0 for a person nobody follows, on a graph large enough that the rows are answered from one
pass over every node's degrees: self-loops, parallel relationships, followers without the label, persons without
followers. Both are checked against counts made here from the relationships as the test created them; an ordering
under a LIMIT keeps the same first rows, ties included, as the full ordering."""

import random
from collections import Counter
from collections.abc import Iterator

import pytest

import quillmere

PERSONS = 90  # past the rows a subquery reads one by one before it reads every degree at once


@pytest.fixture(scope="module")
def graph() -> Iterator[tuple[quillmere.Database, list[tuple[int, int]], dict[int, bool]]]:
    """The database, its FOLLOWS as (source id, destination id), and each id with whether it is a :Person. Persons
    0..89; 90 and 91 have no label and 92 is :Admin only; persons 80..89 are followed by no one."""
    rng = random.Random(7)
    is_person = {number: number < PERSONS for number in range(PERSONS + 3)}
    follows = [(rng.randrange(PERSONS + 3), rng.randrange(80)) for _ in range(400)]
    follows += [(3, 3), (3, 3), (5, 6), (5, 6), (5, 6), (90, 6), (91, 6), (92, 7), (4, 90), (6, 6)]
    db = quillmere.Database.open_memory()
    with db.begin_write() as tx:
        ids = {}
        for number, person in is_person.items():
            label = ":Person" if person else (":Admin" if number == PERSONS + 2 else "")
            ids[number] = tx.query(f"CREATE (n{label} {{id: $id}}) RETURN id(n) AS i", {"id": number})[0]["i"]
        tx.batch_create_edges("FOLLOWS", [(ids[source], ids[end]) for source, end in follows])
        tx.commit()
    yield db, follows, is_person
    db.close()


def in_degrees(follows: list[tuple[int, int]], is_person: dict[int, bool], labelled: bool) -> dict[int, int]:
    """Each person's FOLLOWS in, from a :Person only where `labelled`; 0 where none."""
    counts = {number: 0 for number, person in is_person.items() if person}
    for source, end in follows:
        if is_person[end] and (is_person[source] or not labelled):
            counts[end] += 1
    return counts


# (spelling, usual form, followers must be :Person): each returns (id, count) for every person.
EVERY_PERSON = [
    ("MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-(f:Person) | f]) AS n",
     "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f:Person) RETURN p.id, count(f) AS n", True),
    ("MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-() | 1]) AS n",
     "MATCH (p:Person) OPTIONAL MATCH (p)<-[r:FOLLOWS]-() RETURN p.id, count(r) AS n", False),
    ("MATCH (p:Person) WITH p, size([(p)<-[:FOLLOWS]-(f) | f]) AS n RETURN p.id, n",
     "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p, count(f) AS n RETURN p.id, n", False),
    ("MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-(f) WHERE f:Person | f.id]) AS n",
     "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WHERE f:Person RETURN p.id, count(f) AS n", True),
]


@pytest.mark.parametrize(("spelling", "usual", "labelled"), EVERY_PERSON)
def test_every_persons_count_matches_the_grouped_form(graph, spelling: str, usual: str, labelled: bool) -> None:
    db, follows, is_person = graph
    want = Counter(in_degrees(follows, is_person, labelled).items())
    assert Counter(tuple(row.values()) for row in db.query(spelling)) == want
    assert Counter(tuple(row.values()) for row in db.query(usual)) == want


# (spelling, usual form, followers must be :Person, descending): the first rows of a total order (ties by id).
ORDERED = [
    ("MATCH (p:Person) WITH p, size([(p)<-[:FOLLOWS]-(f) | f]) AS n RETURN p.id, n ORDER BY n DESC, p.id LIMIT 5",
     "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p, count(f) AS n RETURN p.id, n "
     "ORDER BY n DESC, p.id LIMIT 5", False, True),
    ("MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-(f:Person) | f]) AS n ORDER BY n, p.id LIMIT 12",
     "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f:Person) RETURN p.id, count(f) AS n ORDER BY n, p.id "
     "LIMIT 12", True, False),
]


@pytest.mark.parametrize(("spelling", "usual", "labelled", "descending"), ORDERED)
def test_first_persons_by_count_match_the_grouped_form(graph, spelling: str, usual: str, labelled: bool,
                                                        descending: bool) -> None:
    db, follows, is_person = graph
    counts = in_degrees(follows, is_person, labelled)
    ordered = sorted(counts.items(), key=lambda item: (-item[1] if descending else item[1], item[0]))
    wanted = int(spelling.rsplit("LIMIT", 1)[1])
    assert [tuple(row.values()) for row in db.query(spelling)] == ordered[:wanted]
    assert [tuple(row.values()) for row in db.query(usual)] == ordered[:wanted]


def test_top_three_counts_match_the_grouped_form(graph) -> None:
    """Ties among the top counts may come in another order than the grouped form's: the counts in order and each
    row a person with its own count."""
    db, follows, is_person = graph
    counts = in_degrees(follows, is_person, True)
    best = sorted(counts.values(), reverse=True)[:3]
    for query in ("MATCH (p:Person) RETURN p.id, size([(p)<-[:FOLLOWS]-(f:Person) | f]) AS n ORDER BY n DESC LIMIT 3",
                  "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3"):
        rows = [tuple(row.values()) for row in db.query(query)]
        assert [n for _, n in rows] == best, query
        assert all(counts[person] == n for person, n in rows), query
        assert len({person for person, _ in rows}) == 3, query


@pytest.mark.parametrize("spelling", [
    "MATCH (p:Person) RETURN sum(size([(p)<-[:FOLLOWS]-() | 1])) AS n",
    "MATCH (p:Person) RETURN sum(size([(p)<-[:FOLLOWS]-(f) | f])) AS n",
    "MATCH (:Person)<-[r:FOLLOWS]-() RETURN count(r) AS n",
])
def test_sum_of_counts_is_every_relationship_into_a_person(graph, spelling: str) -> None:
    db, follows, is_person = graph
    assert db.query(spelling) == [{"n": sum(1 for _, end in follows if is_person[end])}]


@pytest.mark.parametrize("descending", [False, True])
@pytest.mark.parametrize("wanted", [1, 3, 10, 64])
def test_ordering_under_a_limit_keeps_the_first_rows_of_the_full_ordering(db, wanted: int, descending: bool) -> None:
    """Many ties, nulls among the keys: the first rows, ties in the order the rows came, as the full ordering
    gives them."""
    direction = " DESC" if descending else ""
    rows = "UNWIND range(0, 2999) AS i WITH i, CASE WHEN i % 11 = 4 THEN null ELSE (i * 7919) % 13 END AS k "
    full = db.query(f"{rows}RETURN k, i ORDER BY k{direction}")
    assert db.query(f"{rows}RETURN k, i ORDER BY k{direction} LIMIT {wanted}") == full[:wanted]
