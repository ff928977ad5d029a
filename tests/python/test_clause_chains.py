"""Statements of many clauses: past the plan height cap a statement is refused with the height its whole plan
would have, and nothing it would have written is kept."""

import pytest

import quillmere


@pytest.mark.parametrize(
    ("statement", "height"),
    [
        ("MATCH (n)" + " WITH n, 1 AS k" * 1100 + " RETURN n", 1102),
        ("MATCH (n)" + " WITH n, 1 AS k" * 5000 + " RETURN n", 5002),
        ("CREATE (s:S {v: 0})" + " SET s.v = s.v + 1" * 3000, 3001),
    ],
)
def test_a_plan_past_the_height_cap_is_refused_with_its_height(
    db: quillmere.Database, statement: str, height: int
) -> None:
    with pytest.raises(quillmere.QuillbaseError, match=rf"^query plan depth \({height}\) exceeds maximum of 1024\n"):
        db.execute(statement)
    assert db.query("MATCH (s:S) RETURN count(s) AS c") == [{"c": 0}]
