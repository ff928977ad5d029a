"""CALL from Python: the built-in procedures' rows, the planning errors in their order, argument errors at run
time (also through implicit arguments), and CALL inside a clause sequence."""

from typing import Any

import pytest

import quillmere


@pytest.fixture
def people(db: quillmere.Database) -> quillmere.Database:
    db.execute("CREATE (:Person {name: 'Bob', age: 25})")
    db.execute("CREATE (:Person {name: 'Ann', age: 30})")
    db.execute("CREATE (:City {name: 'Oslo'})")
    db.execute("MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS]->(b)")
    return db


def test_counts_give_label_rows_then_relationship_type_rows(people: quillmere.Database) -> None:
    assert people.query("CALL db.counts()") == [
        {"kind": "label", "name": "City", "count": 1},
        {"kind": "label", "name": "Person", "count": 2},
        {"kind": "edge_type", "name": "KNOWS", "count": 1},
    ]
    assert people.query("CALL db.counts() YIELD name AS n, count RETURN n, count") == [
        {"n": "City", "count": 1},
        {"n": "Person", "count": 2},
        {"n": "KNOWS", "count": 1},
    ]


def test_empty_database_has_no_counts_and_no_indexes(db: quillmere.Database) -> None:
    assert db.query("CALL db.counts()") == []
    assert db.query("CALL db.indexes()") == []


def test_call_in_a_clause_sequence_runs_once_per_input_row(people: quillmere.Database) -> None:
    rows = people.query("UNWIND [1, 2] AS x CALL db.counts() YIELD name, count RETURN x, name, count")
    assert rows == [
        {"x": 1, "name": "City", "count": 1},
        {"x": 1, "name": "Person", "count": 2},
        {"x": 1, "name": "KNOWS", "count": 1},
        {"x": 2, "name": "City", "count": 1},
        {"x": 2, "name": "Person", "count": 2},
        {"x": 2, "name": "KNOWS", "count": 1},
    ]


@pytest.mark.parametrize(
    ("cypher", "rows"),
    [
        ("CALL db.counts() YIELD name RETURN count(*) AS c", [{"c": 3}]),
        (
            "CALL db.counts() YIELD kind, count RETURN kind, sum(count) AS total ORDER BY kind",
            [{"kind": "edge_type", "total": 1}, {"kind": "label", "total": 3}],
        ),
        # ORDER BY sorts the yielded rows, so it may name a column the RETURN leaves out.
        (
            "CALL db.counts() YIELD name, count RETURN name ORDER BY count DESC, name",
            [{"name": "Person"}, {"name": "City"}, {"name": "KNOWS"}],
        ),
        ("CALL db.counts() YIELD kind RETURN DISTINCT kind ORDER BY kind", [{"kind": "edge_type"}, {"kind": "label"}]),
        ("CALL db.counts() YIELD kind, count WITH kind, sum(count) AS n RETURN max(n) AS top", [{"top": 3}]),
    ],
    ids=["count", "grouped", "order-by-yield", "distinct", "with"],
)
def test_return_after_yield_aggregates_and_sorts_as_after_match(
    people: quillmere.Database, cypher: str, rows: list[dict[str, Any]]
) -> None:
    assert people.query(cypher) == rows


@pytest.mark.parametrize(
    ("cypher", "params", "text"),
    [
        ("CALL db.nope()", None, "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `db.nope`"),
        ("CALL db.Counts()", None, "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `db.Counts`"),
        (
            "CALL db.counts() YIELD * RETURN *",
            None,
            "SyntaxError(UnexpectedSyntax) at parse: YIELD * is not allowed in an in-query CALL",
        ),
        (
            "CALL fts.search YIELD node",
            {"label": "L", "property": "p", "query": "q"},
            "SyntaxError(InvalidArgumentPassingMode) at parse: implicit argument passing is not allowed with YIELD",
        ),
        (
            "CALL fts.search",
            {"label": "L", "property": "p"},
            "SyntaxError(MissingParameter) at parse: implicit argument passing requires all procedure parameters "
            "to be provided",
        ),
        ("CALL db.counts(1)", None, "SyntaxError(InvalidNumberOfArguments) at parse: expected 0 argument(s) but got 1"),
        (
            "CALL fts.search('L', 'p', count(*))",
            None,
            "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in CALL arguments",
        ),
        (
            "CALL fts.search(1, 'p', 'q')",
            None,
            "SyntaxError(Other) at parse: InvalidArgumentType: expected STRING? but got INTEGER",
        ),
        (
            "CALL db.counts() YIELD kind, name AS kind",
            None,
            "SyntaxError(VariableAlreadyBound) at parse: variable `kind` already declared",
        ),
        ("CALL db.counts() RETURN kind", None, "SyntaxError(UndefinedVariable) at parse: variable `kind` not defined"),
        # A name the procedure does not output, in a CALL statement or inside a query.
        (
            "CALL db.counts() YIELD nope RETURN nope",
            None,
            "SyntaxError(UndefinedVariable) at parse: procedure `db.counts` has no output `nope`; its outputs are "
            "`kind`, `name`, `count`",
        ),
        (
            "UNWIND [1, 2] AS x CALL fts.search('Doc', 'body', 'a') YIELD node, scores AS s RETURN x, s",
            None,
            "SyntaxError(UndefinedVariable) at parse: procedure `fts.search` has no output `scores`; its outputs are "
            "`node`, `score`",
        ),
        # Arguments are checked when the procedure runs; implicit ones are not type-checked before.
        (
            "CALL fts.search('Doc', 'body', $q)",
            {"q": 42},
            "TypeError(Other) at runtime: fts.search: query must be a string",
        ),
        (
            "CALL fts.search",
            {"label": "Doc", "property": "body", "query": 42},
            "TypeError(Other) at runtime: fts.search: query must be a string",
        ),
        (
            "CALL fts.search",
            {"label": ["Doc"], "property": "body", "query": "x"},
            "TypeError(Other) at runtime: fts.search: label must be a string",
        ),
    ],
)
def test_call_errors(
    people: quillmere.Database, cypher: str, params: dict[str, Any] | None, text: str
) -> None:
    with pytest.raises(quillmere.ParseError) as info:
        people.query(cypher, params)
    assert str(info.value) == text


def test_search_without_a_fulltext_index_names_the_pair(people: quillmere.Database) -> None:
    with pytest.raises(quillmere.QuillbaseError) as info:
        people.query("CALL fts.search('Person', 'name', 'Ann')")
    assert str(info.value) == "index not found: :Person(name)\n  hint: no fulltext index covers this (label, property)"


def test_explain_takes_a_call_and_shows_one_count_over_it_and_its_input(people: quillmere.Database) -> None:
    with people.begin_write() as tx:
        tx.create_fulltext_index_word("Doc", "bio")
        tx.execute("CREATE (:Doc {bio: 'ramen shop'}), (:Doc {bio: 'ramen bar'}), (:Doc {bio: 'tea'})")
    cypher = "CALL fts.search('Doc', 'bio', 'ramen') YIELD node RETURN count(*) AS c"
    assert people.query(cypher) == [{"c": 2}]
    plan = people.query("EXPLAIN " + cypher)[0]["plan"]
    assert plan.splitlines() == [
        "Project (est. 1 rows)",
        "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
        "    Call fts.search (est. 1 rows)",
        "      SingleRow (est. 1 rows)",
    ]
    # What feeds the call runs too, and is shown under it.
    plan = people.query("EXPLAIN UNWIND [1, 2] AS x CALL db.counts() YIELD kind RETURN x, kind")[0]["plan"]
    assert plan.splitlines() == [
        "Project (est. 3 rows)",
        "  Call db.counts (est. 3 rows)",
        "    Unwind AS x (est. 3 rows)",
        "      SingleRow (est. 1 rows)",
    ]
