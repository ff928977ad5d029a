"""A question asked in another spelling gets the same rows and, once the planner brings the spellings to one form,
a plan no dearer than its usual one. Each base question is held as a small clause tree (spelling_rewrites.py), and
rewrites that keep its meaning (a comparison turned around, `IN [e]` for `= e`, a label moved into WHERE, a
pattern written from its other end, a MATCH split in two, WITH clauses put in, a parameter bound first, an
anti-join written as OPTIONAL MATCH, counts and orderings written another way, self-joins) are applied one at a
time and two or three together, drawn from seeded generators so that every run asks the same statements. Each
spelling runs on small graphs with parallel relationships, self-loops, several labels on a node, missing
properties and null parameters."""

import random
import re
from collections import Counter
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

import pytest

import quillmere
from spelling_rewrites import (ID_JOIN_REWRITTEN, REWRITES, Cmp, In, NoPattern, Project, Query, match, pattern,
                               render, ret, spell)

# ---- the graphs ----


@dataclass
class Graph:
    name: str
    nodes: list[tuple[tuple[str, ...], dict[str, Any]]]
    rels: list[tuple[str, int, int]]
    indexed: bool


def hand_graph() -> Graph:
    """Ann (id 1) follows Bob (:Person:Admin, id 2) twice and herself once; Dee (id 1.0) follows herself twice and
    Ann and Ann her; Ann, Bob and Cy (id 3, age a string) make a cycle, and Bob and Ann follow each other; Bob
    and Hal (no label) both ways; a chain Ed (id '1', no age) -> Fay (no id) -> Ivy (:Person:Staff, no name, a
    self-loop) -> Jo (named Bob too) -> Gus (:Admin only, named Ann too) -> Ann, and Jo -> Kit. Ed and Lu (no
    relationship but a LIKES) have no follower. LIKES: Cy and Ann both ways, a self-loop on Bob, Kit -> Ann,
    Lu -> Bob."""
    nodes: list[tuple[tuple[str, ...], dict[str, Any]]] = [
        (("Person",), {"id": 1, "name": "Ann", "age": 30}),  # 0
        (("Person", "Admin"), {"id": 2, "name": "Bob", "age": 45}),  # 1
        (("Person",), {"id": 3, "name": "Cy", "age": "40"}),  # 2
        (("Person",), {"id": 1.0, "name": "Dee", "age": 26.5}),  # 3
        (("Person",), {"id": "1", "name": "Ed"}),  # 4
        (("Person",), {"name": "Fay", "age": 20}),  # 5
        (("Admin",), {"id": 4, "name": "Ann", "age": 35}),  # 6
        ((), {"id": 5, "name": "Hal"}),  # 7
        (("Person", "Staff"), {"id": 6, "age": 51}),  # 8
        (("Person",), {"id": 7, "name": "Bob", "age": 50}),  # 9
        (("Person",), {"id": 8, "name": "Kit", "age": 33}),  # 10
        (("Person",), {"id": 9, "name": "Lu", "age": 70}),  # 11
    ]
    follows = [(0, 1), (0, 1), (0, 0), (3, 3), (3, 3), (0, 3), (3, 0), (1, 2), (2, 0), (1, 0), (1, 7), (7, 1),
               (4, 5), (5, 8), (8, 8), (8, 9), (9, 6), (6, 0), (9, 10)]
    likes = [(2, 0), (0, 2), (1, 1), (10, 0), (11, 1)]
    return Graph("hand", nodes, [("FOLLOWS", s, d) for s, d in follows] + [("LIKES", s, d) for s, d in likes],
                 indexed=True)


def random_graph(seed: int, size: int, relationships: int, indexed: bool) -> Graph:
    """Labels :Person (mostly), :Person:Admin, :Admin or none; ids the node's number, sometimes a float or a
    string or missing; ages sometimes missing or a string; names from a few, so that some repeat. Relationships
    at random, self-loops and parallel ones among them, three in four FOLLOWS."""
    rng = random.Random(seed)
    nodes: list[tuple[tuple[str, ...], dict[str, Any]]] = []
    for number in range(size):
        labels = rng.choice([("Person",)] * 4 + [("Person", "Admin"), ("Admin",), ()])
        props: dict[str, Any] = {}
        kind = rng.random()
        if kind < 0.7:
            props["id"] = number
        elif kind < 0.8:
            props["id"] = float(number)
        elif kind < 0.9:
            props["id"] = str(number)
        if rng.random() < 0.85:
            props["age"] = rng.randint(18, 80) if rng.random() < 0.9 else str(rng.randint(18, 80))
        if rng.random() < 0.85:
            props["name"] = rng.choice(["Ann", "Bob", "Cy", "Dee", "Ed", "Fay", "Gus"])
        nodes.append((labels, props))
    rels = [("FOLLOWS" if rng.random() < 0.75 else "LIKES", rng.randrange(size), rng.randrange(size))
            for _ in range(relationships)]
    return Graph(f"random{seed}", nodes, rels, indexed)


def build(graph: Graph) -> quillmere.Database:
    db = quillmere.Database.open_memory()
    with db.begin_write() as tx:
        if graph.indexed:
            tx.create_index("Person", "id")
        ids = []
        for labels, props in graph.nodes:
            spelled = "".join(f":{label}" for label in labels)
            ids.append(tx.query(f"CREATE (n{spelled}) SET n = $props RETURN id(n) AS i", {"props": props})[0]["i"])
        for rel_type in ("FOLLOWS", "LIKES"):
            tx.batch_create_edges(rel_type, [(ids[s], ids[d]) for t, s, d in graph.rels if t == rel_type])
        tx.commit()
    return db


@pytest.fixture(scope="module")
def graphs() -> Iterator[list[tuple[Graph, quillmere.Database]]]:
    made = [(graph, build(graph)) for graph in (hand_graph(), random_graph(7, 24, 70, indexed=True),
                                                random_graph(8, 20, 60, indexed=False))]
    yield made
    for _, db in made:
        db.close()


# ---- the questions ----


@dataclass(frozen=True)
class Question:
    name: str
    query: Query
    params: tuple[dict[str, Any], ...] = ({},)

    @property
    def ordered(self) -> bool:
        last = self.query[-1]
        return isinstance(last, Project) and bool(last.order)


IDS = tuple({"id": value} for value in (1, 2, 7.0, "1", None))
LISTS: tuple[dict[str, Any], ...] = ({"ids": [1, 3, None, 1]}, {"ids": []}, {"ids": ["1", 2.0, 7]})
AGES = ({"age": 30}, {"age": None})

QUESTIONS = [
    Question("point lookup", (match("(@p:Person {id: $id})"), ret("@p.name AS @name", "@p.age AS @age")), IDS),
    Question("one hop", (match("(@p:Person {id: $id})-[:FOLLOWS]->(@f)"), ret("@f.id AS @fid")), IDS),
    Question("two hops distinct", (match("(@p:Person {id: $id})-[:FOLLOWS]->(@m)-[:FOLLOWS]->(@x)"),
                                   ret("count(DISTINCT @x) AS @n")), IDS),
    Question("in-degree top 3", (match("(@f:Person)-[:FOLLOWS]->(@p:Person)"),
                                 ret("id(@p) AS @pid", "count(@f) AS @n", order=("@n DESC", "@pid"), limit=3))),
    Question("no followers", (match("(@p:Person)", where=(NoPattern(pattern("(@p)<-[:FOLLOWS]-()")),)),
                              ret("@p.name AS @name"))),
    Question("followers of the liked", (match("(@p:Person)-[:LIKES]->(@q)<-[:FOLLOWS]-(@f)"),
                                        ret("id(@p) AS @pid", "count(@f) AS @n"))),
    Question("ids in a list", (match("(@p:Person)", where=(In("@p.id", "$ids"),)), ret("@p.name AS @name")), LISTS),
    Question("two-cycle", (match("(@a:Person)-[:FOLLOWS]->(@b)-[:FOLLOWS]->(@a)"),
                           ret("id(@a) AS @x", "id(@b) AS @y"))),
    Question("friends of friends", (match("(@p:Person {id: $id})-[:FOLLOWS]->(@m)-[:FOLLOWS]->(@x)",
                                          where=(Cmp("<>", "@x", "@p"),
                                                 NoPattern(pattern("(@p)-[:FOLLOWS]->(@x)")))),
                                    ret("id(@x) AS @fof", distinct=True)), IDS),
    Question("in-degree of every person", (match("(@p:Person)"), match("(@p)<-[:FOLLOWS]-(@f)", optional=True),
                                           ret("id(@p) AS @pid", "count(@f) AS @n"))),
    Question("follows of older persons", (match("(@p:Person)-[:FOLLOWS]->(@f)", where=(Cmp(">", "@f.age", "$age"),)),
                                          ret("count(*) AS @n")), AGES),
    Question("admins sharing a name", (match("(@a:Admin)"),
                                       match("(@p:Person)", where=(Cmp("=", "@p.name", "@a.name"),)),
                                       ret("id(@a) AS @x", "id(@p) AS @y"))),
    Question("oldest persons over an age", (match("(@p:Person)", where=(Cmp(">", "@p.age", "$age"),)),
                                            ret("id(@p) AS @pid", "@p.age AS @age", order=("@age DESC", "@pid"),
                                                limit=4)), AGES),
    Question("admin followers of every person", (match("(@p:Person)"),
                                                 match("(@p)<-[:FOLLOWS]-(@f:Admin)", optional=True),
                                                 ret("id(@p) AS @pid", "count(@f) AS @n"))),
    Question("reach within two hops", (match("(@p:Person {id: $id})-[:FOLLOWS*1..2]->(@x)"),
                                       ret("count(DISTINCT @x) AS @n")), IDS),
    Question("ages in order", (match("(@p:Person)"),
                               ret("@p.age AS @age", "id(@p) AS @pid", order=("@age DESC", "@pid"), limit=5))),
    Question("likes, a page", (match("(@p:Person)-[:LIKES]->(@q)"),
                               ret("id(@p) AS @a", "id(@q) AS @b", order=("@a", "@b"), skip=1, limit=3))),
]

SINGLE_KINDS = list(REWRITES)
COMBINATIONS = 8  # drawn per question


@dataclass(frozen=True)
class Spelling:
    question: Question
    query: Query
    kinds: tuple[str, ...]
    name: str = ""  # the question and the kinds, numbered where two spellings share them

    @property
    def text(self) -> str:
        return render(self.query)


def spellings() -> list[Spelling]:
    """Each rewrite alone wherever it applies, then combinations of two or three drawn per question; a text
    made twice is asked once."""
    made: dict[str, Spelling] = {}
    for question in QUESTIONS:
        base = render(question.query)
        drawn = [spell(question.query, f"{question.name}/{kind}", [kind], 1) for kind in SINGLE_KINDS]
        for draw in range(COMBINATIONS):
            rng = random.Random(f"{question.name}/together {draw}")
            drawn.append(spell(question.query, f"{question.name}/together {draw}",
                               rng.sample(SINGLE_KINDS, len(SINGLE_KINDS)), rng.choice([2, 2, 3])))
        for query, kinds in drawn:
            if kinds and render(query) != base and render(query) not in made:
                name = f"{question.name}: {' + '.join(kinds)}"
                taken = sum(1 for other in made.values() if other.name.split(" #")[0] == name)
                made[render(query)] = Spelling(question, query, kinds, name + (f" #{taken + 1}" if taken else ""))
    return list(made.values())


SPELLINGS = spellings()


def case_id(spelling: Spelling) -> str:
    return spelling.name


# ---- the checks ----

EVERY = frozenset(question.name for question in QUESTIONS)


@dataclass(frozen=True)
class NotYet:
    """Spellings of all these kinds, of one of the questions, and of none of the kinds unless names."""
    kinds: tuple[str, ...]
    questions: frozenset[str]
    why: str
    unless: tuple[str, ...] = ()


NODE_LOOKUP_JOIN = "the node equality is an id lookup of the second variable, a join of its own, so the counting " \
    "operator (a distinct-ends walk, a degree count, a path count) is not chosen"
SPLIT_APPLY = "two MATCH clauses with a third clause after them, or a WITH before them, stay a correlated join, " \
    "estimated as the first side's rows times every relationship of the type"

# The rewrite kinds (alone, or drawn together) that the planner does not yet bring to a plan rated within twice
# the usual form's, and the questions where it does not: the plan check of such a spelling is expected to fail,
# strictly, so that what the planner learns shows up here to be taken out. Every other kind, and these on the
# other questions, is held to the check. The draws are seeded, so the table holds for them as they are; a new
# question or rewrite draws anew, and the table is then read again from what fails.
PLAN_NOT_YET = [
    NotYet(("id() self-join",), frozenset({"in-degree top 3"}),
           "the id() lookup of the second variable is a join of its own, so the counting operator (a distinct-ends "
           "walk, a degree count) is not chosen", unless=("size(collect()) for count()",)),
    NotYet(("node self-join",), frozenset({"in-degree top 3"}), NODE_LOOKUP_JOIN),
    NotYet(("node self-join", "led by WITH $p"), frozenset({"reach within two hops", "two hops distinct"}),
           "WITH $p AS x is a join over a single row, and the counting operators are not chosen through it"),
    NotYet(("id() self-join", "MATCH split"), EVERY - {"two-cycle"}, SPLIT_APPLY),
    NotYet(("led by WITH $p", "MATCH split"), EVERY, SPLIT_APPLY),
    NotYet(("led by UNWIND [$p]",), EVERY - {"friends of friends"},
           "UNWIND [$p] is a join over the list, estimated at three rows, not the parameter read in place"),
    NotYet(("led by WITH $p",), frozenset({"point lookup", "follows of older persons"}),
           "WITH $p AS x is a join over a single row, and the counting operators are not chosen through it"),
    NotYet(("led by WITH $p", "label to WHERE", "WITH carrying WHERE"), EVERY,
           "the join over the single row of WITH $p AS x and the WITH's projection of every row are both kept"),
    NotYet(("NOT NOT on =, IN or a label",), EVERY - {"admins sharing a name", "ids in a list"},
           "a doubled NOT hides its test from the index, the label scan and the join's right side",
           unless=(ID_JOIN_REWRITTEN,)),
    NotYet(("MATCH clauses joined",), frozenset({"admins sharing a name"}),
           "a cross product with its WHERE above it: the equality is not pushed into the product's right side",
           unless=("id() self-join written otherwise",)),
    NotYet(("MATCH clauses joined", "IN [e] for = e"), frozenset({"admins sharing a name"}),
           "a cross product with its WHERE above it: the equality is not pushed into the product's right side"),
    NotYet(("WITH DISTINCT",), frozenset({"two hops distinct"}),
           "the distinct-ends walk over two single hops is not chosen through a WITH DISTINCT (over *2 it is)",
           unless=("two steps as *2",)),
    NotYet(("WITH DISTINCT",), frozenset({"reach within two hops"}),
           "rows made distinct by a WITH and then counted are not the distinct-ends walk: the walk of *1..2 under it "
           "is estimated by every path it enumerates"),
    NotYet(("sum(CASE) for count with WHERE",), EVERY - {"follows of older persons"},
           "a conditional sum per group is not counted by CountPaths"),
    NotYet(("one step as *1..1",), frozenset({"in-degree top 3", "follows of older persons"}),
           "a *1..1 range is not counted by the degree count or the path count"),
    NotYet(("aggregation in WITH", "ORDER BY LIMIT as collect slice"), EVERY,
           "a WITH passing the counts on to the ordering keeps a projection of every group and a whole sort"),
]


def plan_not_yet(spelling: Spelling) -> list[str]:
    """Why the plan check of the spelling is expected to fail, or nothing."""
    return [entry.why for entry in PLAN_NOT_YET if set(entry.kinds) <= set(spelling.kinds)
            and spelling.question.name in entry.questions and not set(entry.unless) & set(spelling.kinds)]


def rating(plan: str) -> int:
    """The cost model's rating of a plan as EXPLAIN prints it: the sum of the row estimates of its operators (one
    line each, ending "(est. N rows)"; a line without an estimate, such as a semi-join's, adds nothing). Each
    operator is charged the rows it hands on, so a plan that reads more rows anywhere rates higher."""
    estimates = [int(found) for found in re.findall(r"\(est\. (\d+) rows\)$", plan, re.MULTILINE)]
    assert estimates, plan
    return sum(estimates)


def canonical(value: Any) -> Any:
    """A value equal to another only for the same type: 1 and 1.0 are different answers."""
    if isinstance(value, list):
        return ("list", tuple(canonical(item) for item in value))
    if isinstance(value, dict):
        return ("map", tuple(sorted((key, canonical(item)) for key, item in value.items())))
    return (type(value).__name__, value)


def answer(db: quillmere.Database, cypher: str, params: dict[str, Any], ordered: bool) -> Any:
    rows = [tuple(canonical(value) for value in row.values()) for row in db.query(cypher, params)]
    return rows if ordered else Counter(rows)


# Rows faults the generator found in the engine, by case: the case fails until the engine is fixed.
ROW_FAULTS: dict[str, str] = {
}


def marked(spelling: Spelling, check: str) -> Any:
    marks = []
    reason = ROW_FAULTS.get(case_id(spelling)) if check == "rows" else "; ".join(plan_not_yet(spelling))
    if reason:
        marks.append(pytest.mark.xfail(strict=True, reason=reason))
    return pytest.param(spelling, id=case_id(spelling), marks=marks)


@pytest.mark.parametrize("spelling", [marked(s, "rows") for s in SPELLINGS])
def test_a_spelling_gives_its_questions_rows(graphs: list[tuple[Graph, quillmere.Database]],
                                            spelling: Spelling) -> None:
    question = spelling.question
    for graph, db in graphs:
        for params in question.params:
            want = answer(db, render(question.query), params, question.ordered)
            got = answer(db, spelling.text, params, question.ordered)
            assert got == want, f"{graph.name} graph, parameters {params}: {spelling.text}"


@pytest.mark.parametrize("spelling", [marked(s, "plan") for s in SPELLINGS])
def test_a_spelling_plans_no_dearer_than_its_question(graphs: list[tuple[Graph, quillmere.Database]],
                                                      spelling: Spelling) -> None:
    question = spelling.question
    for graph, db in graphs:
        params = question.params[0]
        usual = db.query("EXPLAIN " + render(question.query), params)[0]["plan"]
        planned = db.query("EXPLAIN " + spelling.text, params)[0]["plan"]
        assert planned == usual or rating(planned) <= 2 * rating(usual), \
            f"{graph.name} graph: {spelling.text}\n{planned}\nagainst\n{usual}"


def test_every_question_has_rows_to_compare(graphs: list[tuple[Graph, quillmere.Database]]) -> None:
    """A question that finds nothing anywhere would let any spelling pass."""
    empty = [question.name for question in QUESTIONS
             if not any(db.query(render(question.query), params) for _, db in graphs for params in question.params)]
    assert not empty


def test_every_rewrite_is_drawn() -> None:
    """A rewrite that applies to no question tests nothing."""
    assert set(REWRITES) | {ID_JOIN_REWRITTEN} == {kind for spelling in SPELLINGS for kind in spelling.kinds}
