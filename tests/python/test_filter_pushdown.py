"""A condition written where it is not next to the node it tests (after a WITH that renames or computes, on a list
bound before the MATCH, in a later MATCH, across a comma-joined pattern, inside an EXISTS subquery) is moved down
to that node and sought through its index or id, as the usual form is: each spelling gives the rows of its usual
form and of the same condition kept as one opaque filter, and its plan names the seek."""

import re
from collections import Counter
from typing import Any

import pytest

import quillmere


@pytest.fixture
def graph(db: quillmere.Database) -> quillmere.Database:
    """Persons with ids 1, 2, 3, 1.0 (a float) and none; FOLLOWS 1 -> 2 twice, 1 -> 3, 2 -> 3 and a self-loop on 3.
    EMP nodes in departments 10, 10.0, 20, null and none; DEPT nodes 10, 20, 30 and one without a number."""
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute("CREATE INDEX ON :EMP(DEPTNO)")
    db.execute(
        "CREATE (a:Person {id: 1, name: 'ann'}), (b:Person {id: 2, name: 'bob'}), (c:Person {id: 3, name: 'cat'}),"
        " (d:Person {id: 1.0, name: 'dan'}), (:Person {name: 'no id'}),"
        " (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(c), (b)-[:FOLLOWS]->(c), (c)-[:FOLLOWS]->(c),"
        " (:EMP {name: 'e1', DEPTNO: 10}), (:EMP {name: 'e2', DEPTNO: 10.0}), (:EMP {name: 'e3', DEPTNO: 20}),"
        " (:EMP {name: 'e4', DEPTNO: null}), (:EMP {name: 'e5'}),"
        " (:DEPT {DEPTNO: 10}), (:DEPT {DEPTNO: 20}), (:DEPT {DEPTNO: 30}), (:DEPT {name: 'none'})"
    )
    return db


def rows_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None) -> Counter[str]:
    return Counter(repr(sorted(row.items())) for row in db.query(cypher, params))


def as_one_filter(cypher: str) -> str:
    """The same statement with its (last) WHERE one opaque condition, which no seek takes."""
    return re.sub(r" WHERE (.*?) RETURN ", r" WHERE coalesce(\1, false) RETURN ", cypher)


def plan_of(db: quillmere.Database, cypher: str, params: dict[str, Any] | None) -> str:
    return re.sub(r" \(est\. [^)]* rows\)", "", db.query("EXPLAIN " + cypher, params)[0]["plan"])


IDS: list[Any] = [1, 1.0, 2, 9, None, "1"]
LISTS: list[Any] = [[1, 3], [1.0], [None, 2], [None], [], None, [[1]]]

# (spelling, its usual form, the parameter sets, a text its plan must hold)
CASES = [
    ("MATCH (p:Person) WITH p, p.id AS i WHERE i = $id RETURN p.name AS x",
     "MATCH (p:Person {id: $id}) RETURN p.name AS x", [{"id": v} for v in IDS], "IndexLookup :Person.(id = "),
    ("MATCH (p:Person) WITH p AS q WHERE q.id = $id RETURN q.name AS x",
     "MATCH (q:Person {id: $id}) RETURN q.name AS x", [{"id": v} for v in IDS], "IndexLookup :Person.(id = $id)"),
    ("WITH [$id] AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name AS x",
     "MATCH (p:Person {id: $id}) RETURN p.name AS x", [{"id": v} for v in IDS], "IndexLookup :Person.(id IN ids)"),
    ("WITH $ids AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name AS x",
     "MATCH (p:Person) WHERE p.id IN $ids RETURN p.name AS x", [{"ids": v} for v in LISTS],
     "IndexLookup :Person.(id IN ids)"),
    ("MATCH (p:Person {id: $id}) MATCH (f:Person) WHERE f.id IN $ids AND (p)-[:FOLLOWS]->(f) RETURN f.id AS x",
     "MATCH (p:Person {id: $id}) MATCH (f:Person) WHERE coalesce(f.id IN $ids, false) AND exists((p)-[:FOLLOWS]->(f))"
     " RETURN f.id AS x",
     [{"id": i, "ids": v} for i in (1, 2, 3) for v in LISTS], "IndexLookup :Person.(id IN $ids) AS f"),
    ("MATCH (a:EMP), (b:EMP) WHERE a.DEPTNO = b.DEPTNO RETURN a.name AS x, b.name AS y",
     "MATCH (a:EMP) MATCH (b:EMP {DEPTNO: a.DEPTNO}) RETURN a.name AS x, b.name AS y", [None],
     "IndexLookup :EMP.(DEPTNO = a.DEPTNO) AS b"),
    ("MATCH (a:EMP), (b:EMP) WHERE a.DEPTNO = b.DEPTNO RETURN count(*) AS x",
     "MATCH (a:EMP) MATCH (b:EMP {DEPTNO: a.DEPTNO}) RETURN count(*) AS x", [None], "IndexLookup :EMP.(DEPTNO = "),
    ("MATCH (d:DEPT) WHERE EXISTS { MATCH (e:EMP) WHERE e.DEPTNO = d.DEPTNO } RETURN d.DEPTNO AS x",
     "MATCH (d:DEPT) WHERE EXISTS { MATCH (e:EMP {DEPTNO: d.DEPTNO}) } RETURN d.DEPTNO AS x", [None],
     "IndexLookup :EMP.(DEPTNO = d.DEPTNO) AS e"),
    # The pattern forms of a subquery plan their WHERE as a statement does.
    ("MATCH (d:DEPT) WHERE EXISTS { (e:EMP) WHERE e.DEPTNO = d.DEPTNO } RETURN d.DEPTNO AS x",
     "MATCH (d:DEPT) WHERE EXISTS { MATCH (e:EMP {DEPTNO: d.DEPTNO}) } RETURN d.DEPTNO AS x", [None],
     "IndexLookup :EMP.(DEPTNO = d.DEPTNO) AS e"),
    ("MATCH (d:DEPT) RETURN d.DEPTNO AS x, size([(e:EMP) WHERE e.DEPTNO = d.DEPTNO | e]) AS y",
     "MATCH (d:DEPT) RETURN d.DEPTNO AS x, size([(e:EMP {DEPTNO: d.DEPTNO}) | e]) AS y", [None],
     "IndexLookup :EMP.(DEPTNO = d.DEPTNO) AS e"),
    # A node equal by id to one the rows bind is that node: only the seek of the first is read.
    ("MATCH (f:Person {id: $id}) MATCH (g:Person) WHERE id(g) = id(f) RETURN g.id AS x",
     "MATCH (g:Person {id: $id}) RETURN g.id AS x", [{"id": v} for v in IDS], "IndexLookup :Person.(id = $id) AS f"),
    ("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (g:Person) WHERE id(g) = id(f) RETURN g.id AS x",
     "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person) RETURN f.id AS x", [{"id": v} for v in IDS],
     "IndexLookup :Person.(id = $id) AS p"),
]


@pytest.mark.parametrize(("spelling", "usual", "param_sets", "seek"), CASES)
def test_each_spelling_answers_as_its_usual_form_through_a_seek(
    graph: quillmere.Database, spelling: str, usual: str, param_sets: list[Any], seek: str
) -> None:
    for params in param_sets:
        want = rows_of(graph, usual, params)
        assert rows_of(graph, spelling, params) == want, params
        assert rows_of(graph, as_one_filter(spelling), params) == want, params
        assert seek in plan_of(graph, spelling, params)
    assert "CrossProduct" not in plan_of(graph, spelling, param_sets[0])


def test_a_list_that_is_none_raises_the_error_of_in(graph: quillmere.Database) -> None:
    for cypher in [
        "WITH $ids AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name AS x",
        "MATCH (p:Person {id: 1}) MATCH (f:Person) WHERE f.id IN $ids AND (p)-[:FOLLOWS]->(f) RETURN f.id AS x",
    ]:
        with pytest.raises(quillmere.QuillbaseError, match="IN requires a list on the right side"):
            graph.query(cypher, {"ids": 5})


# Conditions over what changes their meaning when moved, with the rows they give.
KEPT = [
    # The filter reads the count, which exists only above the aggregation (the null and the missing number group
    # together; 10 and 10.0 apart).
    ("MATCH (e:EMP) WITH e.DEPTNO AS d, count(*) AS n WHERE n > 1 RETURN d AS x", [{"x": None}]),
    # LIMIT picks rows before the filter: moved below it, the filter would let a later row in (cat).
    ("MATCH (p:Person) WITH p ORDER BY p.name LIMIT 2 WHERE p.id = 3 RETURN p.name AS x", []),
    # A condition on the optional side drops the row; moved into that side it would keep it with a null.
    ("MATCH (p:Person {id: 2}) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, f WHERE f IS NULL RETURN p.name AS x", []),
    # A name given again by the WITH reads its new value below it.
    ("UNWIND [1, 2] AS x WITH x AS y, x + 1 AS x WHERE x = 2 RETURN y AS x", [{"x": 1}]),
]


@pytest.mark.parametrize(("cypher", "want"), KEPT)
def test_a_condition_over_what_changes_its_meaning_keeps_its_rows(
    graph: quillmere.Database, cypher: str, want: list[dict[str, Any]]
) -> None:
    assert graph.query(cypher) == want


def test_a_random_computed_name_is_drawn_once_per_row(graph: quillmere.Database) -> None:
    # Moved below the WITH, `r` would be drawn again for the test, and a row could pass that shows r >= 0.5.
    rows = graph.query("UNWIND range(1, 200) AS k WITH k, rand() AS r WHERE r < 0.5 RETURN r")
    assert rows and all(row["r"] < 0.5 for row in rows)
