"""Spellings that planner passes read by their meaning: membership in a pattern comprehension of nodes (a pattern
test), UNWIND of a pattern comprehension (the pattern matched per row), a collected list read only through its
first elements (a top-k under the collect), a substring count through a WITH (counted in the full-text index), a
collected list only measured (a count), a count of a CASE giving a value or null (a count of filtered rows), a
node equated with one the rows bind (that node under a second name) and an optional side kept only where it
matched (a MATCH).
Each spelling gives the rows of its usual form on the graphs of test_spellings (parallel relationships, self-loops,
nulls and mixed types, duplicate ids), and its plan is the one named, rated by the cost model within 2x of the
usual form's. The cases a pass must leave alone (a member that may be null, a list read whole) keep their rows."""

import re
from collections import Counter
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

import pytest
from test_spellings import Graph, build, canonical, followers, hard_graph, random_graph

import quillmere


@dataclass(frozen=True)
class Case:
    usual: str
    spelling: str
    plan: str | None  # text the spelling's EXPLAIN holds; None: the pass leaves it alone, rows alone are checked
    params: str = "ids"  # "ids", "substrings" or "none"
    ordered: bool = False
    absent: str | None = None  # text the spelling's EXPLAIN must not hold
    # Whether the plan rates within 2x of the usual form's: an UNWIND of the mapping per match still stands
    # between a grouping and the hop it counts, which the path count does not see through; the optional side
    # that reads the left row's node is rated as a scan of every node per row, though it reads that one node.
    rated: bool = True


MUTUAL = "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE "
FOLLOWED = "MATCH (p:Person {id: $id})-[:FOLLOWS]->"
OPTIONAL_FOLLOWED = "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:FOLLOWS]->"
CASES = {
    "member of a comprehension": Case(
        MUTUAL + "EXISTS { (f)-[:FOLLOWS]->(p) } RETURN f.id",
        MUTUAL + "p IN [(f)-[:FOLLOWS]->(q) | q] RETURN f.id", "SemiApply"),
    "member of a comprehension, NOT": Case(
        MUTUAL + "NOT EXISTS { (f)-[:FOLLOWS]->(p) } RETURN f.id",
        MUTUAL + "NOT p IN [(f)-[:FOLLOWS]->(q) | q] RETURN f.id", "SemiApply"),
    "member of a comprehension with WHERE and labels": Case(
        MUTUAL + "EXISTS { (f)-[:FOLLOWS]->(p:Person) WHERE p.age > 25 } RETURN f.id",
        MUTUAL + "p IN [(f)-[:FOLLOWS]->(q:Person) WHERE q.age > 25 | q] RETURN f.id", "SemiApply"),
    "member at the pattern's start": Case(
        MUTUAL + "EXISTS { (p)-[:FOLLOWS]->(:Person)-[:FOLLOWS]->(f) } RETURN f.id",
        MUTUAL + "p IN [(q)-[:FOLLOWS]->(:Person)-[:FOLLOWS]->(f) | q] RETURN f.id", "SemiApply"),
    "member that may be null": Case(
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:LIKES]->(l) RETURN CASE WHEN l IS NULL THEN "
        "(CASE WHEN EXISTS { (p)-[:FOLLOWS]->() } THEN null ELSE false END) ELSE EXISTS { (p)-[:FOLLOWS]->(l) } END",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:LIKES]->(l) RETURN l IN [(p)-[:FOLLOWS]->(q) | q]", None),
    "comprehension unwound, two hops": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id}) UNWIND [(p)-[:FOLLOWS]->()-[:FOLLOWS]->(x) | x] AS x RETURN count(DISTINCT x)",
        "DistinctEndsWalk"),
    "comprehension unwound, mapped": Case(
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN f.age AS age, count(*)",
        "MATCH (p:Person {id: $id}) UNWIND [(p)<-[:FOLLOWS]-(f) | f.age] AS age RETURN age, count(*)",
        "Expand", absent="Apply", rated=False),
    "comprehension unwound, its names not seen after": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(g) WHERE g.age > 25 WITH g.id AS i MATCH (f:Person {id: i}) "
        "RETURN i, f.name",
        "MATCH (p:Person {id: $id}) UNWIND [(p)-[:FOLLOWS]->(f) WHERE f.age > 25 | f.id] AS i "
        "MATCH (f:Person {id: i}) RETURN i, f.name", "Expand"),
    "comprehension unwound from a node that may be null": Case(
        "MATCH (a:Person {id: $id}) OPTIONAL MATCH (a)-[:LIKES]->(l) MATCH (l)-[:FOLLOWS]->(x) RETURN x.id AS i",
        "MATCH (a:Person {id: $id}) OPTIONAL MATCH (a)-[:LIKES]->(l) UNWIND [(l)-[:FOLLOWS]->(x) | x.id] AS i "
        "RETURN i", None),
    "collected and sliced": Case(
        "MATCH (p:Person) WHERE p.id IS NOT NULL RETURN p.id ORDER BY p.age DESC, p.id LIMIT 5",
        "MATCH (p:Person) WITH p ORDER BY p.age DESC, p.id WITH collect(p.id) AS ids "
        "UNWIND ids[0..5] AS id RETURN id", "TopN 5", params="none", ordered=True),
    "collected, sliced in the WITH": Case(
        "MATCH (p:Person) WHERE p.id IS NOT NULL RETURN p.id ORDER BY p.age DESC, p.id LIMIT 5",
        "MATCH (p:Person) WITH p ORDER BY p.age DESC, p.id WITH collect(p.id)[..5] AS ids "
        "UNWIND ids AS id RETURN id", "TopN 5", params="none", ordered=True),
    "collected nodes, indexed": Case(
        "MATCH (p:Person) WITH p ORDER BY p.age, id(p) SKIP 2 LIMIT 1 RETURN id(p)",
        "MATCH (p:Person) WITH p ORDER BY p.age, id(p) WITH collect(p) AS ps RETURN id(ps[2])",
        "TopN 3", params="none", ordered=True, absent="Filter"),
    "collected, read whole too": Case(
        "MATCH (p:Person) WHERE p.id IS NOT NULL WITH p ORDER BY p.age DESC, p.id, id(p) "
        "WITH collect(p.id) AS ids RETURN ids[0..2], size(ids)",
        "MATCH (p:Person) WITH p ORDER BY p.age DESC, p.id, id(p) WITH collect(p.id) AS ids "
        "RETURN ids[0..2], size(ids)", None, params="none", absent="TopN"),
    "distinct of a scanned node": Case(
        "MATCH (p:Person) RETURN p.id, p.age",
        "MATCH (p:Person) WITH DISTINCT p RETURN p.id, p.age", None, params="none", absent="Distinct"),
    "distinct of a scanned node, renamed under an ordering": Case(
        "MATCH (p:Person) WHERE p.age > 25 RETURN p.id, p.name",
        "MATCH (p:Person) WHERE p.age > 25 WITH p AS q ORDER BY q.id WITH DISTINCT q.name AS n, q "
        "RETURN q.id, n", None, params="none", absent="Distinct"),
    "distinct of a scanned node, top 5": Case(
        "MATCH (p:Person) RETURN p.id ORDER BY p.age DESC, p.id LIMIT 5",
        "MATCH (p:Person) WITH DISTINCT p RETURN p.id ORDER BY p.age DESC, p.id LIMIT 5", "TopN 5",
        params="none", ordered=True, absent="Distinct"),
    "distinct of a node looked up by id": Case(
        "MATCH (p) WHERE id(p) = 0 RETURN p.name",
        "MATCH (p) WHERE id(p) = 0 WITH DISTINCT p RETURN p.name", "IdLookup", params="none", absent="Distinct"),
    "grouping by a scanned node without aggregates": Case(
        "MATCH (p:Person) WHERE NOT (p)<-[:FOLLOWS]-() RETURN id(p)",
        "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) WITH p, count(f) AS n WHERE n = 0 RETURN id(p)", None,
        params="none", absent="Aggregate"),
    "distinct of a hop's end": Case(
        "MATCH (f) WHERE EXISTS { (:Person)-[:FOLLOWS]->(f) } RETURN f.id",
        "MATCH (:Person)-[:FOLLOWS]->(f) WITH DISTINCT f RETURN f.id", "Distinct", params="none", rated=False),
    "distinct of a scanned node under an unwind": Case(
        "UNWIND [1, 2] AS i MATCH (p:Person) WITH DISTINCT i % 1 AS z, p RETURN count(*)",
        "UNWIND [1, 2] AS i MATCH (p:Person) WITH DISTINCT p, i % 1 AS z RETURN count(*)", "Distinct",
        params="none", rated=False),
    "size of a comprehension with a label at the far end": Case(
        "MATCH (p:Person) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f:Person) RETURN id(p), count(f) AS n",
        "MATCH (p:Person) RETURN id(p), size([(p)<-[:FOLLOWS]-(f:Person) | f]) AS n", None, params="none"),
    # Counts renamed by a WITH are ordered where they are made: the top counts of one end of a hop.
    "counts renamed, then the top 3": Case(
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS person, count(f) AS c ORDER BY c DESC, person LIMIT 3",
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p.id AS id, count(f) AS n WITH id AS person, n AS c "
        "RETURN person, c ORDER BY c DESC, person LIMIT 3", "top 3 by", params="none", ordered=True),
    "substring count through a computed name": Case(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WITH p.name AS n WHERE n CONTAINS $s RETURN count(*)", "counted in the index",
        params="substrings"),
    "substring count through a computed name and the node": Case(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WITH p, p.name AS n WHERE n CONTAINS $s RETURN count(p)", "counted in the index",
        params="substrings"),
    "substring count of the computed name": Case(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WITH p.name AS n WHERE n CONTAINS $s RETURN count(n) AS `count(*)`", "counted in the index",
        params="substrings"),
    "substring count of a CASE giving the node": Case(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) RETURN count(CASE WHEN p.name CONTAINS $s THEN p END) AS `count(*)`",
        "counted in the index", params="substrings"),
    "substring count with a null test it implies": Case(
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WHERE p.name CONTAINS $s AND p.name IS NOT NULL RETURN count(*)", "counted in the index",
        params="substrings"),
    "count of a name that may be null": Case(
        "MATCH (p:Person) WHERE p.name <> 'x' RETURN count(*) AS n",
        "MATCH (p:Person) WITH p.name AS n WHERE n IS NULL OR n <> 'x' RETURN count(n) AS n", None, params="none"),
    # A list collected only to be measured is the count of its values: of every row for a node the match binds, of
    # the non-null ones for the optional side (a person without follows counts 0).
    "size of a collect": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN size(collect(f)) AS n", "no labels"),
    "size of a collect through renames": Case(
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(f) AS n",
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) WITH collect(f) AS fs WITH fs AS gs RETURN size(gs) AS n",
        "no labels"),
    "size of one collect read twice": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f) AS a, count(DISTINCT f) AS b, count(f) AS c",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN size(collect(f)) AS a, size(collect(DISTINCT f)) AS b, "
        "size(collect(f)) AS c", "no labels"),
    "size of a collect from an optional match": Case(
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) RETURN count(f) AS n",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) RETURN size(collect(f)) AS n", "no labels"),
    "size of a collect per group": Case(
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS id, count(f) AS n",
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS id, size(collect(f)) AS n", "CountDegrees",
        params="none"),
    # A count of a value given only where a condition holds counts the rows where it holds (an age that is a string
    # compares as null: counted by neither).
    "count of a CASE giving 1 or null": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f.age > 25 RETURN count(*) AS n",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(CASE WHEN f.age > 25 THEN 1 END) AS n",
        "CountPaths"),
    # A node equated with one the rows bind is that node under a second name: its label and tests test it there.
    "equal to a node the rows bind": Case(
        FOLLOWED + "(f:Person) RETURN f.id",
        FOLLOWED + "(f), (g:Person) WHERE g = f RETURN g.id", "Expand", absent="Join"),
    "equal by id, the other way round": Case(
        FOLLOWED + "(f:Person) RETURN f.id",
        FOLLOWED + "(f), (g:Person) WHERE id(f) = id(g) RETURN g.id", "Expand", absent="Join"),
    "equal in a later MATCH": Case(
        FOLLOWED + "(f:Person) RETURN f.id",
        FOLLOWED + "(f) MATCH (g:Person) WHERE f = g RETURN g.id", "Expand", absent="Join"),
    "equal to a node read before": Case(
        FOLLOWED + "(f:Person) RETURN f.id",
        "MATCH (g:Person) " + FOLLOWED + "(f) WHERE g = f RETURN g.id", "Expand", absent="Join"),
    "equal after WITH": Case(
        FOLLOWED + "(f:Person) RETURN f.id",
        FOLLOWED + "(f) WITH f MATCH (g:Person) WHERE g = f RETURN g.id", "Expand", absent="Join"),
    "equal, with tests of its own": Case(
        FOLLOWED + "(f:Person) WHERE f.age > 25 RETURN f.id, f.name",
        FOLLOWED + "(f), (g:Person) WHERE g = f AND g.age > 25 RETURN g.id, g.name", "Expand", absent="Join"),
    # The optional side reads the left row's node, which gives the null row where it is not a Person.
    "equal in an OPTIONAL MATCH": Case(
        FOLLOWED + "(f) RETURN f.id, CASE WHEN f:Person THEN f.name END",
        FOLLOWED + "(f) OPTIONAL MATCH (g:Person) WHERE g = f RETURN f.id, g.name", "SeededScan : AS f",
        absent="Scan :Person", rated=False),
    # A required node equated with an optional side's: the rows where that one is null still go.
    "equal to a node that may be null": Case(
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:LIKES]->(l) WITH l WHERE l:Person RETURN l.id",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:LIKES]->(l) MATCH (g:Person) WHERE g = l RETURN g.id",
        "Expand", absent="IdLookup"),
    # A list collected from every row and only unwound again is the rows themselves, nulls left out.
    "collected, unwound again": Case(
        FOLLOWED + "(m) MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        FOLLOWED + "(m) WITH collect(m) AS ms UNWIND ms AS m MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "DistinctEndsWalk", absent="Unwind"),
    "collected where null, unwound again": Case(
        "MATCH (p:Person {id: $id})-[:LIKES]->(l) WHERE l.age IS NOT NULL RETURN l.age AS a",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:LIKES]->(l) WITH collect(l.age) AS ages UNWIND ages AS a "
        "RETURN a", None),
    "collected, unwound and read whole": Case(
        FOLLOWED + "(m) WITH count(m) AS n MATCH (:Person {id: $id})-[:FOLLOWS]->(m) RETURN m.id, n",
        FOLLOWED + "(m) WITH collect(m) AS ms UNWIND ms AS m RETURN m.id, size(ms) AS n", None),
    # Adjacent equalities of one operand joined by OR are one membership test, which an index seeks.
    "equalities joined by OR": Case(
        "MATCH (p:Person) WHERE p.id IN [$id, 2, 3] RETURN p.name",
        "MATCH (p:Person) WHERE p.id = $id OR 2 = p.id OR p.id IN [3] RETURN p.name", "IndexLookup :Person"),
    "a value tested twice by OR": Case(
        "MATCH (p:Person) WHERE p.id = $id RETURN p.name",
        "MATCH (p:Person) WHERE p.id = $id OR p.id IN [$id, $id] RETURN p.name", "IndexLookup :Person"),
    "equalities of two operands joined by OR": Case(
        "MATCH (p:Person) WHERE p.age = 30 OR p.id IN [$id] OR p.age = 31 RETURN p.name",
        "MATCH (p:Person) WHERE 30 = p.age OR p.id = $id OR p.age IN [31] RETURN p.name", None),
    # A grouping whose aggregates nothing reads is the DISTINCT of its keys.
    "groups counted, their counts unread": Case(
        FOLLOWED + "()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        FOLLOWED + "()-[:FOLLOWS]->(x) WITH x, count(*) AS c, collect(x.age) AS ages RETURN count(x)",
        "DistinctEndsWalk"),
    "groups counted, a count read": Case(
        FOLLOWED + "()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        FOLLOWED + "()-[:FOLLOWS]->(x) WITH x, count(*) AS c WHERE c > 0 RETURN count(x)", None),
    # An optional side whose rows a filter keeps only where it matched is the MATCH of its pattern: a padded row
    # fails the filter (a null test, a property compared, a label or pattern test of its node), and the clause's
    # WHERE tests the matches as a MATCH's does. A filter true on a padded row keeps the optional side.
    "optional side kept only where it matched": Case(
        FOLLOWED + "(f) RETURN sum(CASE WHEN f.age > 25 THEN 1 ELSE 0 END) AS n",
        OPTIONAL_FOLLOWED + "(f) WITH p, f WHERE f IS NOT NULL RETURN sum(CASE WHEN f.age > 25 THEN 1 ELSE 0 END) AS n",
        "CountPaths", absent="LeftOuterJoin"),
    "optional side kept where a property compares": Case(
        FOLLOWED + "(f) WHERE f.age > 25 RETURN f.id",
        OPTIONAL_FOLLOWED + "(f) WITH p, f WHERE f.age > 25 RETURN f.id", "Expand", absent="LeftOuterJoin"),
    "optional side kept where a label is": Case(
        "MATCH (p:Person {id: $id})-[:LIKES]->(l:Person) RETURN l.id",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:LIKES]->(l) WITH l WHERE l:Person RETURN l.id", "Expand",
        absent="LeftOuterJoin"),
    "optional side kept where a pattern matches": Case(
        FOLLOWED + "(f) WHERE (f)-[:FOLLOWS]->(p) RETURN f.id",
        OPTIONAL_FOLLOWED + "(f) WITH p, f WHERE (f)-[:FOLLOWS]->(p) RETURN f.id", "Expand",
        absent="LeftOuterJoin"),
    "optional side with a WHERE, its relationship kept": Case(
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) WHERE f.age > 25 RETURN id(r) AS r, f.id",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[r:FOLLOWS]->(f) WHERE f.age > 25 WITH p, r, f "
        "WHERE r IS NOT NULL RETURN id(r) AS r, f.id", "Expand", absent="LeftOuterJoin"),
    "optional side kept where it is null too": Case(
        OPTIONAL_FOLLOWED + "(f) WITH p, f WHERE coalesce(f.age > 25, f IS NULL) RETURN p.id, f.id",
        OPTIONAL_FOLLOWED + "(f) WITH p, f WHERE f IS NULL OR f.age > 25 RETURN p.id, f.id", None),
    # The rows of a DISTINCT of one node or relationship counted are its distinct values counted, through renames
    # and filters of it alone that cannot fail (which then filter the rows before it); a filter that may fail stays.
    "distinct rows of a hop's end counted": Case(
        FOLLOWED + "(f) RETURN count(DISTINCT f) AS n",
        FOLLOWED + "(f) WITH DISTINCT f RETURN count(*) AS n", "no labels", absent="Distinct"),
    "distinct rows counted through renames and a filter": Case(
        FOLLOWED + "(f) WHERE f.age > 25 RETURN count(DISTINCT f) AS n",
        FOLLOWED + "(f) WITH DISTINCT f AS g WITH g AS h WHERE h.age > 25 RETURN count(h) AS n", "Expand",
        absent="Distinct"),
    "distinct rows counted under filters of labels and a constant": Case(
        FOLLOWED + "(f:Admin) RETURN count(DISTINCT f) AS n",
        FOLLOWED + "(f) WITH DISTINCT f WHERE f:Admin WITH f WHERE true RETURN count(*) AS n", "Expand",
        absent="Distinct"),
    "distinct relationships' rows counted": Case(
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]-(f) RETURN count(DISTINCT r) AS n",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]-(f) WITH DISTINCT r AS s WHERE s.w IS NULL RETURN count(*) AS n",
        "Expand", absent="Distinct"),
    "distinct rows under a filter that may fail": Case(
        FOLLOWED + "(f) WHERE size(labels(f)) > 1 RETURN count(DISTINCT f) AS n",
        FOLLOWED + "(f) WITH DISTINCT f WHERE size(labels(f)) > 1 RETURN count(*) AS n", "Distinct", rated=False),
    # Distinct relationships are told apart by their identity (ends, type and number): parallel ones count apart,
    # one reached on several rows (or from both ends, a self-loop) once, and an optional side's null not at all.
    "distinct relationships of a hop": Case(
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) RETURN count(r) AS n",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) RETURN count(DISTINCT r) AS n", None),
    "distinct relationships, each on several rows": Case(
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) WHERE EXISTS { (f)-[s:FOLLOWS]->() WHERE s <> r } "
        "RETURN count(r) AS n",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f)-[:FOLLOWS]->() RETURN count(DISTINCT r) AS n", None),
    "distinct relationships either way, renamed": Case(
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]-(f) RETURN count(DISTINCT [r]) AS n",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]-(f) WITH r AS s RETURN count(DISTINCT s) AS n", None),
    "distinct relationships of an optional side": Case(
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)<-[r:FOLLOWS]-(f) RETURN p.id, count(r) AS n",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)<-[r:FOLLOWS]-(f) RETURN p.id, count(DISTINCT r) AS n", None),
    # Two relationships of one MATCH are never the same one; of two clauses they may be.
    "two relationships of one MATCH equated": Case(
        "MATCH (p:Person {id: $id}) WITH p WHERE false RETURN count(*)",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f), ()-[s:FOLLOWS]->() WHERE r = s RETURN count(*)", None),
    # A filter over the far end of a chain, renamed by a WITH: the chain starts at the node the filter finds.
    "a renamed far end found by its index": Case(
        "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id",
        "MATCH (f)<-[:FOLLOWS]-(p) WITH f, p AS q WHERE q.id = $id AND q:Person RETURN f.id", "IndexLookup :Person"),
    "a renamed far end found by its id": Case(
        "MATCH (f)<-[:FOLLOWS]-(p) WHERE id(p) = 0 RETURN f.id",
        "MATCH (f)<-[:FOLLOWS]-(p) WITH f, p AS q WHERE id(q) = 0 RETURN f.id", "IdLookup", params="none"),
    "a renamed far end two hops away": Case(
        "MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c:Person {id: $id}) RETURN a.id, b.id",
        "MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) WITH a, b, c AS d WHERE d:Person AND d.id = $id "
        "RETURN a.id, b.id", "IndexLookup :Person"),
    # A negated equality, a label membership, a negated disjunction, a null test another conjunct implies and a
    # relationship's type tested in the WHERE: the forms that seek, split and read by type.
    "an inequality negated": Case(
        "MATCH (p:Person) WHERE p.id = $id RETURN p.name",
        "MATCH (p:Person) WHERE NOT p.id <> $id RETURN p.name", "IndexLookup :Person"),
    "an equality negated": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f.age <> 30 RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE NOT f.age = 30 RETURN f.id", None),
    "a label among the labels": Case(
        "MATCH (p:Person) WHERE p.id = $id RETURN p.name",
        "MATCH (p) WHERE p.id = $id AND 'Person' IN labels(p) RETURN p.name", "IndexLookup :Person"),
    "a label among the labels of a relationship's end": Case(
        FOLLOWED + "(f:Admin) RETURN f.id",
        FOLLOWED + "(f) WHERE 'Admin' IN labels(f) RETURN f.id", None),
    "a disjunction negated": Case(
        FOLLOWED + "(f)-[:FOLLOWS]->(g) WHERE NOT f.age >= 30 AND NOT g.name STARTS WITH 'D' RETURN g.id",
        FOLLOWED + "(f)-[:FOLLOWS]->(g) WHERE NOT (f.age >= 30 OR g.name STARTS WITH 'D') RETURN g.id", None),
    "a null test another conjunct implies": Case(
        "MATCH (p:Person) WHERE p.id = $id RETURN p.name",
        "MATCH (p:Person) WHERE p.id IS NOT NULL AND p.id = $id RETURN p.name", "IndexLookup :Person"),
    "a relationship's type tested": Case(
        FOLLOWED + "(f) RETURN f.id",
        "MATCH (p:Person {id: $id})-[r]->(f) WHERE type(r) = 'FOLLOWS' RETURN f.id", "[:FOLLOWS*1..1]"),
    "a relationship's types tested by IN": Case(
        "MATCH (p:Person {id: $id})-[:LIKES|FOLLOWS]-(f) RETURN f.id",
        "MATCH (p:Person {id: $id})-[r]-(f) WHERE type(r) IN ['LIKES', 'FOLLOWS', 'LIKES'] RETURN f.id", None),
    "a relationship's type tested against a hop of another type": Case(
        "MATCH (p:Person {id: $id}) WITH p WHERE false RETURN p.id",
        "MATCH (p:Person {id: $id})-[r:LIKES]->(f) WHERE type(r) = 'FOLLOWS' RETURN p.id", None),
    # A node scanned on its own and kept where a pattern through it matches: the pattern walked from the row's
    # nodes, each far end once per row, under the scan's label and filters.
    "a scanned node a hop reaches": Case(
        FOLLOWED + "(f) WITH DISTINCT p, f RETURN f.id",
        "MATCH (p:Person {id: $id}), (f) WHERE (p)-[:FOLLOWS]->(f) RETURN f.id", "Distinct", absent="CrossProduct"),
    "a scanned node a hop and its way back reach": Case(
        FOLLOWED + "(f) WHERE (f)-[:FOLLOWS]->(p) WITH DISTINCT p, f RETURN f.id",
        "MATCH (p:Person {id: $id}), (f) WHERE (p)-[:FOLLOWS]->(f) AND (f)-[:FOLLOWS]->(p) RETURN f.id", "Distinct",
        absent="CrossProduct"),
    "a scanned node of a label and a filter a hop reaches": Case(
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f:Admin) WHERE f.age > 25 WITH DISTINCT p, f RETURN f.id",
        "MATCH (f:Admin), (p:Person {id: $id}) WHERE f.age > 25 AND (p)<-[:FOLLOWS]-(f) RETURN f.id", None),
    "a scanned node reached from every person": Case(
        "MATCH (p:Person)-[:FOLLOWS]->(f) WITH DISTINCT p, f RETURN p.id, f.id",
        "MATCH (p:Person), (f) WHERE (p)-[:FOLLOWS]->(f) RETURN p.id, f.id", "Distinct", params="none",
        absent="CrossProduct"),
    "a scanned node reached from repeated rows": Case(
        FOLLOWED + "(f) WITH DISTINCT p, f UNWIND [1, 1] AS x RETURN x, f.id",
        "UNWIND [1, 1] AS x MATCH (p:Person {id: $id}), (f) WHERE (p)-[:FOLLOWS]->(f) RETURN x, f.id", None),
    "a scanned node alone, reached from a sought one": Case(
        FOLLOWED + "(f) WITH DISTINCT f RETURN f.id",
        "MATCH (f) WHERE (:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id", "Distinct"),
    "a scanned node no hop reaches": Case(
        "MATCH (p:Person {id: $id}), (f) WHERE NOT EXISTS { (p)-[:FOLLOWS]->(f) } RETURN f.id",
        "MATCH (p:Person {id: $id}), (f) WHERE NOT (p)-[:FOLLOWS]->(f) RETURN f.id", None),
    "a scanned node with a follower": Case(
        "MATCH (f) WHERE EXISTS { ()-[:FOLLOWS]->(f) } RETURN f.id",
        "MATCH (f) WHERE ()-[:FOLLOWS]->(f) RETURN f.id", None, params="none"),
    "relationships of two clauses equated": Case(
        FOLLOWED + "(f) RETURN f.id",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) MATCH ()-[s:FOLLOWS]->(g) WHERE r = s RETURN g.id", None),
}

SUBSTRINGS = [{"s": s} for s in ("dor", "Dor", "ra", "x", "")]


@pytest.fixture(scope="module", params=[hard_graph, lambda: hard_graph(reversed_=True), lambda: random_graph(1)],
                ids=["hard", "hard reversed", "random1"])
def built(request: pytest.FixtureRequest) -> Iterator[tuple[quillmere.Database, Graph]]:
    graph = request.param()
    db = build(graph)
    yield db, graph
    db.close()


def params_of(case: Case, graph: Graph) -> list[dict[str, Any]]:
    if case.params == "substrings":
        return SUBSTRINGS
    if case.params == "none":
        return [{}]
    return [{"id": value} for value in [1, 1.0, "1", 99, None] + followers(graph)]


def rows(db: quillmere.Database, cypher: str, params: dict[str, Any], ordered: bool) -> Any:
    got = [tuple(canonical(value) for value in row.values()) for row in db.query(cypher, params)]
    return got if ordered else Counter(got)


def rating(plan: str) -> int:
    """The sum of the row estimates EXPLAIN prints, one per operator line."""
    return sum(int(found) for found in re.findall(r"\(est\. (\d+) rows\)$", plan, re.MULTILINE))


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_spelling_gives_the_rows_of_its_usual_form(built: tuple[quillmere.Database, Graph], case: Case) -> None:
    db, graph = built
    for params in params_of(case, graph):
        assert rows(db, case.spelling, params, case.ordered) == rows(db, case.usual, params, case.ordered), \
            f"{graph.name} graph, parameters {params}"


@pytest.mark.parametrize("case", [case for case in CASES.values() if case.plan or case.absent],
                         ids=[name for name, case in CASES.items() if case.plan or case.absent])
def test_a_spelling_plans_as_its_meaning(built: tuple[quillmere.Database, Graph], case: Case) -> None:
    db, graph = built
    params = params_of(case, graph)[0]
    planned = db.query("EXPLAIN " + case.spelling, params)[0]["plan"]
    if case.plan is not None:
        assert case.plan in planned, planned
    if case.plan is not None and case.rated:
        usual = db.query("EXPLAIN " + case.usual, params)[0]["plan"]
        assert rating(planned) <= 2 * rating(usual), f"{planned}\nagainst\n{usual}"
    if case.absent is not None:
        assert case.absent not in planned, planned


def test_an_unread_aggregate_that_fails_still_fails() -> None:
    db = quillmere.Database.open_memory()
    db.execute("CREATE (:P {v: 1})-[:R]->(:P {v: 'x'})")
    with pytest.raises(quillmere.QuillbaseError):
        db.query("MATCH (p:P)-[:R]->(q) WITH q, sum(p.v + q.v) AS s RETURN count(q)")
    assert db.query("MATCH (p:P)-[:R]->(q) WITH q, count(p.v) AS s RETURN count(q) AS n") == [{"n": 1}]


@pytest.mark.parametrize("query", [
    # A property of a value that is no node or relationship may fail, on a row the top-k would drop.
    "MATCH (p:P) WITH p.k AS k, p.v AS v WITH k, v.x AS x RETURN k ORDER BY k LIMIT 1",
    "MATCH (p:P) WITH p.k AS k, p.v + true AS bad RETURN k ORDER BY k LIMIT 1",
])
def test_an_ordering_under_a_limit_keeps_the_failure_of_what_it_skips(query: str) -> None:
    db = quillmere.Database.open_memory()
    db.execute("CREATE (:P {k: 1}), (:P {k: 2, v: 0})")
    for text in (query, query.replace(" LIMIT 1", "")):
        with pytest.raises(quillmere.QuillbaseError, match="Type mismatch|property"):
            db.query(text)


@pytest.mark.parametrize("query", [
    # The property of a value that is no node fails on every row before the WHERE drops it.
    "UNWIND [1, 2] AS x WITH x, x.k AS y WHERE x > 5 RETURN y",
    "MATCH (p:P) WITH p.k AS k WITH k, k.x AS x WHERE k > 5 RETURN x",
    "MATCH (p:P) WITH p.k AS k WITH k, k.x AS x ORDER BY x WHERE k > 5 RETURN k",
])
def test_a_filter_moved_down_keeps_the_failure_of_what_it_drops(query: str) -> None:
    db = quillmere.Database.open_memory()
    db.execute("CREATE (:P {k: 1}), (:P {k: 2})")
    with pytest.raises(quillmere.QuillbaseError, match="property access on Integer"):
        db.query(query)
    # Over a node the same filter moves and drops the rows.
    assert db.query("MATCH (p:P) WITH p, p.k AS y WHERE p.k > 5 RETURN y") == []


@pytest.mark.parametrize("query, error", [
    # labels() of a relationship fails, where a label test of it would read its type.
    ("MATCH ()-[r]->() WHERE 'R' IN labels(r) RETURN count(*)", "labels"),
    # The null test stops the conjunction before the division does.
    ("MATCH (p:P) WHERE p.w IS NOT NULL AND p.w = 1 / 0 RETURN count(*)", None),
])
def test_a_rewritten_predicate_keeps_its_failure(query: str, error: str | None) -> None:
    db = quillmere.Database.open_memory()
    db.execute("CREATE (:P {k: 1})-[:R]->(:P {k: 2, v: 1})")
    if error is None:
        assert db.query(query) == [{"count(*)": 0}]
    else:
        with pytest.raises(quillmere.QuillbaseError, match=error):
            db.query(query)


def dense_graph() -> Graph:
    """Twelve persons (ids 1 to 10, 1.0 and none), an :Admin with id 2 and a node without labels with id 3; each
    person follows every other node, the first one twice over to the second and once to itself: a seek finds few
    nodes and a node has many follows."""
    props: list[dict[str, Any]] = [{"id": n, "age": 20 + n} for n in range(1, 11)] + [{"id": 1.0}, {"age": 5}]
    labels = [frozenset({"Person"})] * len(props) + [frozenset({"Admin"}), frozenset()]
    props += [{"id": 2}, {"id": 3}]
    rels = [("FOLLOWS", s, d) for s in range(12) for d in range(len(labels)) if s != d]
    rels += [("FOLLOWS", 0, 1), ("FOLLOWS", 0, 0)]
    return Graph("dense", labels, props, rels)


# Both ends of a hop found by an index seek: the far end is sought beside the rows and the pairs tested.
SOUGHT = {
    "the far end of a hop keyed by an unwound list": Case(
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person) WHERE f.id IN $ids RETURN f.id",
        "UNWIND $ids AS i MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person {id: i}) RETURN f.id", "CrossProduct"),
    "the near end of a hop keyed by an unwound list": Case(
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person {id: $id}) WHERE f.id IN $ids RETURN f.id",
        "UNWIND $ids AS i MATCH (f:Person {id: i})-[:FOLLOWS]->(p:Person {id: $id}) RETURN f.id", "CrossProduct"),
}


@pytest.mark.parametrize("case", SOUGHT.values(), ids=SOUGHT.keys())
def test_a_hop_between_two_nodes_sought_seeks_both(case: Case) -> None:
    db = build(dense_graph())
    try:
        for at, source in enumerate([1, 2, 1.0, 11, None]):
            params = {"id": source, "ids": [[2, 3, 1, 99], [1.0, None, 4], [], [2, "2"], [5]][at]}
            assert rows(db, case.spelling, params, False) == rows(db, case.usual, params, False), params
        planned = db.query("EXPLAIN " + case.spelling, {"id": 1, "ids": [2]})[0]["plan"]
        assert case.plan in planned, planned
        usual = db.query("EXPLAIN " + case.usual, {"id": 1, "ids": [2]})[0]["plan"]
        assert rating(planned) <= 2 * rating(usual), f"{planned}\nagainst\n{usual}"
    finally:
        db.close()
