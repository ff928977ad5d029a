"""Statements of many clauses: a chain of thousands of clauses of one kind runs and gives its rows; past the plan
height cap a statement is refused with the height its whole plan would have, and nothing it would have written is
kept."""

import pytest

import quillmere


def create_set_pairs(pairs: int) -> str:
    return " ".join(f"CREATE (n{k}:M {{i: {k}}}) SET n{k}.j = {k}" for k in range(pairs))


@pytest.mark.parametrize(
    ("statement", "expected"),
    [
        (
            create_set_pairs(1500) + " WITH count(*) AS rows MATCH (m:M) WHERE m.j = m.i RETURN count(m) AS c",
            [{"c": 1500}],
        ),
        ("WITH 0 AS w0 " + " ".join(f"WITH w{k} + 1 AS w{k + 1}" for k in range(3000)) + " RETURN w3000 AS c",
         [{"c": 3000}]),
        ("CREATE (s:S {v: 0})" + " SET s.v = s.v + 1" * 2000 + " RETURN s.v AS c", [{"c": 2000}]),
        (" ".join(f"UNWIND [{k}, {k}] AS x{k}" for k in range(6)) + " " +
         " ".join(f"UNWIND [{k}] AS y{k}" for k in range(1200)) + " RETURN count(*) AS c", [{"c": 64}]),
        (" ".join(f"MERGE (:Q {{i: {k % 700}}})" for k in range(1400)) + " WITH count(*) AS rows MATCH (q:Q) "
         "RETURN count(q) AS c", [{"c": 700}]),
    ],
    ids=["create_set_pairs", "with", "set", "unwind", "merge"],
)
def test_a_chain_of_thousands_of_clauses_runs(db: quillmere.Database, statement: str, expected: list) -> None:
    assert db.execute(statement) == expected


@pytest.mark.parametrize(
    ("statement", "height"),
    [
        ("MATCH (n)" + " WITH n, 1 AS k" * 4100 + " RETURN n", 4102),
        ("MATCH (n)" + " WITH n, 1 AS k" * 5000 + " RETURN n", 5002),
        ("CREATE (s:S {v: 0})" + " SET s.v = s.v + 1" * 6000, 6002),
    ],
)
def test_a_plan_past_the_height_cap_is_refused_with_its_height(
    db: quillmere.Database, statement: str, height: int
) -> None:
    with pytest.raises(quillmere.QuillbaseError, match=rf"^query plan depth \({height}\) exceeds maximum of 4096\n"):
        db.execute(statement)
    assert db.query("MATCH (s:S) RETURN count(s) AS c") == [{"c": 0}]
