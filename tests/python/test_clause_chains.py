"""Statements of many clauses: each clause of a long chain sees what every clause before it wrote, however many came
before, and a chain stands only as tall as its plan needs."""

from collections.abc import Callable

import pytest

import quillmere


def chain(count: int, clause: Callable[[int], str]) -> str:
    return " ".join(clause(k) for k in range(count))


# Each statement is taller than a plan could stand before; the check reads what the statement left or returned.
CHAINS = [
    (
        "create_set_pairs",
        chain(800, lambda k: f"CREATE (n{k}:M {{i: {k}}}) SET n{k}.j = {k}"),
        "MATCH (m:M) RETURN count(m) AS nodes, sum(m.i) AS i, sum(m.j) AS j, min(m.j - m.i) AS lo, max(m.j - m.i) AS hi",
        [{"nodes": 800, "i": 319600, "j": 319600, "lo": 0, "hi": 0}],
    ),
    (
        # Two rows hold one node: the SET of the second row reads what the first row's SET wrote, at every clause.
        "shared_node_increments",
        "CREATE (s:S {v: 0}) WITH s UNWIND [1, 2] AS k " + chain(1100, lambda k: "SET s.v = s.v + 1")
        + " RETURN k, s.v AS v ORDER BY k",
        None,
        [{"k": 1, "v": 2200}, {"k": 2, "v": 2200}],
    ),
    (
        "merge_chain",
        chain(1100, lambda k: f"MERGE (:Q {{i: {k % 700}}})"),
        "MATCH (q:Q) RETURN count(q) AS nodes, count(DISTINCT q.i) AS keys",
        [{"nodes": 700, "keys": 700}],
    ),
]


@pytest.mark.parametrize(("name", "statement", "check", "expected"), CHAINS, ids=[case[0] for case in CHAINS])
def test_a_long_chain_sees_every_write_before_it(
    db: quillmere.Database, name: str, statement: str, check: str | None, expected: list[dict[str, int]]
) -> None:
    got = db.execute(statement)
    assert (db.query(check) if check is not None else got) == expected, name


# Past the height cap a statement is refused with the height its whole plan would have, whatever the length.
@pytest.mark.parametrize(
    ("statement", "height"),
    [
        ("MATCH (n)" + " WITH n, 1 AS k" * 2100 + " RETURN n", 2102),
        ("MATCH (n)" + " WITH n, 1 AS k" * 5000 + " RETURN n", 5002),
        ("CREATE (s:S {v: 0})" + " SET s.v = s.v + 1" * 3000, 3001),
    ],
)
def test_a_plan_past_the_height_cap_is_refused_with_its_height(
    db: quillmere.Database, statement: str, height: int
) -> None:
    with pytest.raises(quillmere.QuillbaseError, match=rf"^query plan depth \({height}\) exceeds maximum of 2048\n"):
        db.execute(statement)
    assert db.query("MATCH (s:S) RETURN count(s) AS c") == [{"c": 0}]
