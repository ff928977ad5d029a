"""Relationships bound from storage are the same only when they are the same stored relationship: parallel
relationships with equal properties stay apart in `=`, `<>`, IN, DISTINCT, grouping, count(DISTINCT),
collect(DISTINCT) and UNION, as do lists and paths holding them, while one relationship reached twice is one."""

import pytest

import quillmere


@pytest.fixture
def multigraph(db: quillmere.Database) -> quillmere.Database:
    # Two parallel a -> b relationships and two parallel self-loops on b, all four with the same map.
    db.execute(
        "CREATE (a:A {name: 'a'}), (b:A {name: 'b'}), (a)-[:U {w: 1}]->(b), (a)-[:U {w: 1}]->(b), "
        "(b)-[:U {w: 1}]->(b), (b)-[:U {w: 1}]->(b)"
    )
    return db


@pytest.mark.parametrize(
    ("cypher", "want"),
    [
        # Comparisons: two variables of one pattern are never bound to one stored relationship.
        ("MATCH (a)-[r1:U]->(b), (a)-[r2:U]->(b) WHERE r1 <> r2 RETURN count(*) AS v", 4),
        ("MATCH (a)-[r1:U]->(b), (a)-[r2:U]->(b) WHERE r1 = r2 RETURN count(*) AS v", 0),
        ("MATCH (a)-[r1:U]->(b), (a)-[r2:U]->(b) WHERE [r1] = [r2] RETURN count(*) AS v", 0),
        ("MATCH (a)-[r1:U]->(b), (a)-[r2:U]->(b) WHERE {r: r1} = {r: r2} RETURN count(*) AS v", 0),
        ("MATCH (a)-[r1:U]->(b), (a)-[r2:U]->(b) WHERE r1 IN [r2] RETURN count(*) AS v", 0),
        ("MATCH p1 = (a)-[r1:U]->(b), p2 = (a)-[r2:U]->(b) WHERE p1 = p2 RETURN count(*) AS v", 0),
        # The same stored relationship bound again in a later clause is equal to itself only.
        ("MATCH (a)-[r1:U]->(b) MATCH (a)-[r2:U]->(b) WHERE r1 = r2 RETURN count(*) AS v", 4),
        ("MATCH (a)-[r1:U]->(b) MATCH (a)-[rs:U*1..1]->(b) WHERE rs[0] = r1 RETURN count(*) AS v", 4),
        # Deduplication: four relationships, each seen once or (undirected) twice.
        ("MATCH ()-[r:U]->() RETURN count(DISTINCT r) AS v", 4),
        ("MATCH ()-[r:U]-() RETURN count(DISTINCT r) AS v", 4),
        ("MATCH ()-[r:U]->() RETURN size(collect(DISTINCT r)) AS v", 4),
        ("MATCH ()-[r:U]->() WITH r, count(*) AS n RETURN count(*) AS v", 4),
        ("MATCH ()-[r:U]->() RETURN count(DISTINCT [r]) AS v", 4),
        ("MATCH ()-[r:U]-() WITH r AS s RETURN count(DISTINCT s) AS v", 4),
        ("MATCH ()-[r:U]-() WITH DISTINCT r WHERE r.w = 1 RETURN count(*) AS v", 4),
        ("MATCH ()-[r:U]-() RETURN count(DISTINCT r) + sum(r.w) AS v", 10),
        ("MATCH ()-[rs:U*1..1]->() RETURN count(DISTINCT rs) AS v", 4),
        ("MATCH p = ()-[:U]->() RETURN count(DISTINCT p) AS v", 4),
        # Unwound from a walk's list, each keeps its identity, and a later pattern finds that one relationship.
        ("MATCH ()-[rs:U*1..1]->() UNWIND rs AS r RETURN count(DISTINCT r) AS v", 4),
        ("MATCH ()-[rs:U*1..1]->() UNWIND rs AS r MATCH (x)-[r]->(y) RETURN count(*) AS v", 4),
        ("MATCH p = ()-[:U]-() RETURN count(DISTINCT p) AS v", 6),
        ("MATCH ()-[r:U]->() WITH r.w AS w, collect(DISTINCT r) AS rs RETURN size(rs) AS v", 4),
        # One relationship met from both of its ends is one group key; its parallel twin is another.
        ("MATCH (x)-[r:U]-(y) WHERE x <> y WITH r, count(*) AS n RETURN collect(n) AS v", [2, 2]),
    ],
)
def test_parallel_relationships_are_apart(multigraph: quillmere.Database, cypher: str, want: object) -> None:
    assert multigraph.query(cypher) == [{"v": want}]


@pytest.mark.parametrize(
    ("cypher", "want"),
    [
        # Relationships a statement writes are counted apart as those it reads: made parallel, or found again.
        ("MATCH (a:A {name: 'a'}), (b:A {name: 'b'}) UNWIND [1, 2] AS i CREATE (a)-[r:U {w: 1}]->(b) "
         "RETURN count(DISTINCT r) AS v", 2),
        ("MATCH (a:A {name: 'a'}), (b:A {name: 'b'}) UNWIND [1, 2, 2] AS i MERGE (a)-[r:V {i: i}]->(b) "
         "RETURN count(DISTINCT r) AS v", 2),
        ("MATCH ()-[r:U]-() SET r.w = 2 RETURN count(DISTINCT r) AS v", 4),
    ],
)
def test_parallel_relationships_written_are_apart(multigraph: quillmere.Database, cypher: str, want: int) -> None:
    assert multigraph.execute(cypher) == [{"v": want}]


@pytest.mark.parametrize(
    "cypher",
    [
        "MATCH ()-[r:U]->() RETURN r UNION MATCH ()-[r:U]->() RETURN r",
        "MATCH ()-[r:U]->() RETURN DISTINCT r",
        "MATCH ()-[r:U]-() RETURN DISTINCT r",
    ],
)
def test_each_parallel_relationship_is_a_row(multigraph: quillmere.Database, cypher: str) -> None:
    assert len(multigraph.query(cypher)) == 4


PARALLEL = "CREATE (a:A), (b:A), (a)-[:U]->(b), (a)-[:U]->(b)"
CHAIN = "CREATE (:N)-[:U {i: 1}]->(:N)-[:U {i: 2}]->(:N)"


@pytest.mark.parametrize(
    ("graph", "cypher", "rows"),
    [
        # Unnamed relationships at the same place of two named paths are two relationships.
        (PARALLEL, "MATCH p1 = (a)-[:U]->(b), p2 = (a)-[:U]->(b) RETURN count(*) AS c", [{"c": 2}]),
        (PARALLEL, "MATCH p1 = (a)-[:U*1..1]->(b), p2 = (a)-[:U*1..1]->(b) RETURN count(*) AS c", [{"c": 2}]),
        (
            PARALLEL,
            "MATCH (x:A) OPTIONAL MATCH p1 = (x)-[:U]->(y), p2 = (x)-[:U]->(y) RETURN count(p2) AS c",
            [{"c": 2}],
        ),
        (
            PARALLEL,
            "MATCH p1 = (a)-[:U]->(b), p2 = (a)-[:U]->(b) CREATE (a)-[:V]->(b) RETURN count(*) AS c",
            [{"c": 2}],
        ),
        # p takes both relationships of the chain, so no third is left for q.
        (CHAIN, "MATCH p = (a)-[:U]->(b)-[:U]->(c), q = (d)-[:U]->(e) RETURN [r IN relationships(q) | r.i] AS v", []),
        (
            CHAIN,
            "MATCH (n:N) WHERE EXISTS { MATCH p = (n)-[:U]->(), q = (n)-[:U]->() } RETURN count(*) AS c",
            [{"c": 0}],
        ),
    ],
)
def test_named_paths_of_one_match_take_distinct_relationships(
    db: quillmere.Database, graph: str, cypher: str, rows: list[dict[str, object]]
) -> None:
    db.execute(graph)
    assert db.execute(cypher) == rows
