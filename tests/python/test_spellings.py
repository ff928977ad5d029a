"""Every spelling of a question gives the rows that plain enumeration gives. Each statement runs over small graphs
that hold the hard cases (parallel relationships, self-loops, relationships both ways, several labels on a node,
nodes without the label or the property, a property of another type, the property index and the full-text index)
and over seeded random graphs, and its rows are compared with an answer computed here by brute force from the graph
as the test built it: relationship-unique walks per MATCH clause, Cypher's null and mixed-type comparisons. Where a
spelling means something else than its question's usual form (two MATCH clauses share no relationship uniqueness,
a label on the end node filters, a list unwound repeats its duplicates) it sits under a reference of its own."""

import random
from collections import Counter
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any

import pytest

import quillmere

# ---- the graphs ----

Props = dict[str, Any]


@dataclass
class Graph:
    """The graph as the test built it: nodes by their position (labels, properties, the engine's id) and
    relationships as (type, source position, destination position)."""

    name: str
    labels: list[frozenset[str]]
    props: list[Props]
    rels: list[tuple[str, int, int]]
    indexes_first: bool = False  # indexes kept up by each write, else built over the rows already there
    ids: list[int] = field(default_factory=list)
    out: list[list[int]] = field(default_factory=list)  # relationship positions out of each node

    def __post_init__(self) -> None:
        self.out = [[] for _ in self.labels]
        for at, (_, source, _) in enumerate(self.rels):
            self.out[source].append(at)

    def nodes(self, label: str | None = None) -> range | list[int]:
        return range(len(self.labels)) if label is None else [n for n in range(len(self.labels))
                                                               if label in self.labels[n]]

    def prop(self, node: int, key: str) -> Any:
        return self.props[node].get(key)

    def steps(self, node: int, rel_type: str = "FOLLOWS") -> Iterator[tuple[int, int]]:
        """(relationship, destination) of each relationship of the type out of node."""
        for at in self.out[node]:
            if self.rels[at][0] == rel_type:
                yield at, self.rels[at][2]


def hard_graph(reversed_: bool = False) -> Graph:
    """Persons a (id 1), b (:Person:Admin, id 2), c (id 3, its age a string), d (id 1.0), e (id '1'), f (no id),
    i (:Person:Staff, id 6, no name), j (id 7), k (id 8); g is :Admin only and h has no label. FOLLOWS: a->b twice,
    self-loops on a, d and i, a<->d and b<->h both ways, a chain b->c->a, d->e->f->i->j->g->a, j->k; LIKES both
    ways between a and c, a LIKES self-loop on b, and k, who follows no one, LIKES a. From i, two hops reach i
    itself only over its self-loop taken twice. Reversed: every relationship turned around (so a pattern's two ends
    trade their roles), with the indexes made before the nodes."""
    nodes: list[tuple[tuple[str, ...], Props]] = [
        (("Person",), {"id": 1, "name": "Dorothy", "age": 30}),  # a 0
        (("Person", "Admin"), {"id": 2, "name": "Isidor", "age": 45}),  # b 1
        (("Person",), {"id": 3, "name": "Medora", "age": "40"}),  # c 2
        (("Person",), {"id": 1.0, "name": "dora", "age": 26.5}),  # d 3
        (("Person",), {"id": "1", "name": "Theodor", "age": 60}),  # e 4
        (("Person",), {"name": "no id", "age": 20}),  # f 5
        (("Admin",), {"id": 4, "name": "Endor", "age": 35}),  # g 6
        ((), {"id": 5, "name": "dorado"}),  # h 7
        (("Person", "Staff"), {"id": 6, "age": 51}),  # i 8
        (("Person",), {"id": 7, "name": "Andorra", "age": 50}),  # j 9
        (("Person",), {"id": 8, "name": "Kadori", "age": 33}),  # k 10
    ]
    follows = [(0, 1), (0, 1), (0, 0), (1, 2), (2, 0), (1, 7), (7, 1), (0, 3), (3, 0), (3, 3), (3, 4), (4, 5),
               (5, 8), (8, 8), (8, 9), (9, 6), (6, 0), (9, 10)]
    likes = [(2, 0), (0, 2), (1, 1), (10, 0)]
    rels = [("FOLLOWS", s, d) for s, d in follows] + [("LIKES", s, d) for s, d in likes]
    return Graph("hard reversed" if reversed_ else "hard", [frozenset(labels) for labels, _ in nodes],
                 [props for _, props in nodes], [(t, d, s) for t, s, d in rels] if reversed_ else rels,
                 indexes_first=reversed_)


def random_graph(seed: int, nodes: int = 30, relationships: int = 120) -> Graph:
    """Labels drawn from :Person, :Person:Admin, :Admin and none; ids mostly the node's number, some missing, some
    a float, a string or another node's number; ages and names sometimes missing or of another type. Relationships
    between nodes at random (self-loops and parallel ones among them), three in four FOLLOWS, the rest LIKES."""
    rng = random.Random(seed)
    syllables = ("do", "ra", "dor", "mi", "ka", "lun", "sa", "te")
    labels, props = [], []
    for number in range(nodes):
        labels.append(frozenset(rng.choice([("Person",)] * 4 + [("Person", "Admin"), ("Admin",), ()])))
        node: Props = {}
        kind = rng.random()
        if kind < 0.6:
            node["id"] = number
        elif kind < 0.7:
            node["id"] = float(number)
        elif kind < 0.8:
            node["id"] = str(number)
        elif kind < 0.9:
            node["id"] = rng.randrange(nodes)
        kind = rng.random()
        if kind < 0.8:
            node["age"] = rng.randint(18, 80)
        elif kind < 0.9:
            node["age"] = str(rng.randint(18, 80))
        kind = rng.random()
        if kind < 0.85:
            node["name"] = "".join(rng.choice(syllables) for _ in range(rng.randint(1, 3)))
        elif kind < 0.92:
            node["name"] = 42
        props.append(node)
    rels = [("FOLLOWS" if rng.random() < 0.75 else "LIKES", rng.randrange(nodes), rng.randrange(nodes))
            for _ in range(relationships)]
    return Graph(f"random{seed}", labels, props, rels)


GRAPHS = [hard_graph, lambda: hard_graph(reversed_=True), lambda: random_graph(1), lambda: random_graph(2),
          lambda: random_graph(3)]


def make_indexes(tx: quillmere.WriteTransaction) -> None:
    tx.create_index("Person", "id")
    tx.create_fulltext_index("Person", "name")


def build(graph: Graph) -> quillmere.Database:
    db = quillmere.Database.open_memory()
    with db.begin_write() as tx:
        if graph.indexes_first:
            make_indexes(tx)
        for labels, props in zip(graph.labels, graph.props, strict=True):
            spelled = "".join(f":{label}" for label in sorted(labels))
            created = tx.query(f"CREATE (n{spelled}) SET n = $props RETURN id(n) AS i", {"props": props})
            graph.ids.append(created[0]["i"])
        if not graph.indexes_first:
            make_indexes(tx)
        for rel_type in ("FOLLOWS", "LIKES"):
            tx.batch_create_edges(rel_type, [(graph.ids[s], graph.ids[d]) for t, s, d in graph.rels if t == rel_type])
        tx.commit()
    return db


@pytest.fixture(scope="module", params=GRAPHS, ids=["hard", "hard reversed", "random1", "random2", "random3"])
def built(request: pytest.FixtureRequest) -> Iterator[tuple[quillmere.Database, Graph]]:
    graph = request.param()
    db = build(graph)
    yield db, graph
    db.close()


# ---- Cypher's values, as the reference needs them ----


def is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def equal(left: Any, right: Any) -> bool:
    """`left = right` held true (null and a comparison of unlike types never are)."""
    if left is None or right is None:
        return False
    if is_number(left) and is_number(right):
        return bool(left == right)
    return type(left) is type(right) and bool(left == right)


def compare(left: Any, right: Any) -> int | None:
    """The order of two values, None where `<` gives null (a null, or values of unlike types)."""
    if (is_number(left) and is_number(right)) or (isinstance(left, str) and isinstance(right, str)):
        return int(left > right) - int(left < right)
    return None


def canonical(value: Any) -> Any:
    """A value that equals another's only for the same type: 1 and 1.0 are different answers, and different
    grouping keys (as DISTINCT keeps them apart)."""
    if isinstance(value, list):
        return ("list", tuple(canonical(item) for item in value))
    return (type(value).__name__, value)


# ---- the references ----

Rows = list[tuple[Any, ...]]
Reference = Callable[[Graph, Props], Rows]


def persons_with(g: Graph, key: str, value: Any) -> list[int]:
    return [n for n in g.nodes("Person") if equal(g.prop(n, key), value)]


def trails(g: Graph, start: int, lengths: range, rel_type: str = "FOLLOWS") -> Iterator[tuple[int, tuple[int, ...]]]:
    """(end, relationships) of each walk out of start along relationships of the type, of a length in lengths,
    that takes no relationship twice: one MATCH clause's paths."""
    def walk(node: int, taken: tuple[int, ...]) -> Iterator[tuple[int, tuple[int, ...]]]:
        if len(taken) in lengths:
            yield node, taken
        if len(taken) < lengths[-1]:
            for rel, end in g.steps(node, rel_type):
                if rel not in taken:
                    yield from walk(end, taken + (rel,))
    return walk(start, ())


def two_hops(g: Graph, start: int, clauses: int) -> Iterator[tuple[int, int, int]]:
    """(start, middle, end) of each two-hop FOLLOWS path: in one clause its two relationships differ, in two
    clauses a self-loop may be taken twice."""
    if clauses == 1:
        for end, (first, _) in trails(g, start, range(2, 3)):
            yield start, g.rels[first][2], end
    else:
        for _, middle in g.steps(start):
            for _, end in g.steps(middle):
                yield start, middle, end


def point_lookup(g: Graph, p: Props) -> Rows:
    return [(g.prop(n, "name"), g.prop(n, "age")) for n in persons_with(g, "id", p["id"])]


def names_in(values: list[Any] | None, unwound: bool = False) -> Reference:
    """The names of the persons whose id is in the list (the parameter `ids` where values is None); unwound, each
    element of the list looks its persons up again, so a duplicate repeats them."""
    def reference(g: Graph, p: Props) -> Rows:
        listed = p["ids"] if values is None else values
        if unwound:
            return [(g.prop(n, "name"),) for value in listed for n in persons_with(g, "id", value)]
        return [(g.prop(n, "name"),) for n in g.nodes("Person") if any(equal(g.prop(n, "id"), v) for v in listed)]
    return reference


def followed_among(tested: bool = False, unwound: bool = False) -> Reference:
    """The ids of the nodes one FOLLOWS out of the persons with the id whose id is in the list: once per
    relationship, or, tested (the pattern as a test in WHERE), once per person and node followed; unwound, each
    element of the list seeks its persons (so only persons) again, so a duplicate repeats them."""
    def reference(g: Graph, p: Props) -> Rows:
        ends = [end for n in persons_with(g, "id", p["id"])
                for end in (dict.fromkeys(e for _, e in g.steps(n)) if tested else (e for _, e in g.steps(n)))]
        if unwound:
            return [(g.prop(end, "id"),) for value in p["ids"] for end in ends
                    if "Person" in g.labels[end] and equal(g.prop(end, "id"), value)]
        return [(g.prop(end, "id"),) for end in ends if any(equal(g.prop(end, "id"), v) for v in p["ids"])]
    return reference


def hop_by_node_id(g: Graph, p: Props) -> Rows:
    return [(g.ids[end],) for n in g.nodes() if g.ids[n] == p["x"] for _, end in g.steps(n)]


def one_hop(end_label: str | None = None, returned: str = "ids") -> Reference:
    """The ids one FOLLOWS out of the persons with the id (only to a node with end_label where given), or
    their count ("count"), the count of distinct ends ("distinct") or of the ends' ages that are not null
    ("ages")."""
    def reference(g: Graph, p: Props) -> Rows:
        ends = [end for n in persons_with(g, "id", p["id"]) for _, end in g.steps(n)
                if end_label is None or end_label in g.labels[end]]
        if returned == "count":
            return [(len(ends),)]
        if returned == "distinct":
            return [(len(set(ends)),)]
        if returned == "ages":
            return [(sum(g.prop(end, "age") is not None for end in ends),)]
        return [(g.prop(end, "id"),) for end in ends]
    return reference


def mutual_follows(clauses: int = 1, exists: bool = False) -> Reference:
    """The ids of the nodes f that a person with the id follows and that follow that person back, one row per pair
    of relationships p->f and f->p: in one clause the two differ (a self-loop is not taken twice), in two clauses
    they may be one. With exists, one row per relationship p->f that some relationship f->p answers."""
    def reference(g: Graph, p: Props) -> Rows:
        rows: Rows = []
        for n in persons_with(g, "id", p["id"]):
            for first, f in g.steps(n):
                back = [second for second, end in g.steps(f) if end == n and (clauses == 2 or second != first)]
                rows.extend([(g.prop(f, "id"),)] * (min(len(back), 1) if exists else len(back)))
        return rows
    return reference


def in_degree(g: Graph, p: Props) -> Rows:
    """The FOLLOWS into the persons with the id, counted together."""
    ends = persons_with(g, "id", p["id"])
    return [(sum(1 for rel_type, _, end in g.rels if rel_type == "FOLLOWS" and end in ends),)]


def distinct_two_hops(clauses: int = 1, labelled: bool = False) -> Reference:
    def reference(g: Graph, p: Props) -> Rows:
        ends = {end for n in persons_with(g, "id", p["id"]) for _, middle, end in two_hops(g, n, clauses)
                if not labelled or ("Person" in g.labels[middle] and "Person" in g.labels[end])}
        return [(len(ends),)]
    return reference


def in_degrees(by_node: bool = False, follower_label: str | None = "Person") -> Reference:
    """(p.id, FOLLOWS into p from a node with follower_label) for every :Person p followed by one, grouped by p.id
    or by the node, highest first: the top 3 is checked against it."""
    def reference(g: Graph, p: Props) -> Rows:
        counts: Counter[Any] = Counter()
        key_of: dict[Any, Any] = {}
        for _, source, end in (rel for rel in g.rels if rel[0] == "FOLLOWS"):
            if "Person" in g.labels[end] and (follower_label is None or follower_label in g.labels[source]):
                key = end if by_node else canonical(g.prop(end, "id"))
                counts[key] += 1
                key_of[key] = g.prop(end, "id")
        return sorted(((key_of[key], n) for key, n in counts.items()), key=lambda row: -row[1])
    return reference


def filtered_two_hop_count(clauses: int = 1) -> Reference:
    def reference(g: Graph, p: Props) -> Rows:
        return [(sum(1 for a in g.nodes("Person") for _, b, c in two_hops(g, a, clauses)
                     if "Person" in g.labels[b] and "Person" in g.labels[c]
                     and compare(g.prop(b, "age"), 50) == -1 and compare(g.prop(c, "age"), 25) == 1),)]
    return reference


def reach(end_label: str | None = None) -> Reference:
    def reference(g: Graph, p: Props) -> Rows:
        ends = {end for n in persons_with(g, "id", p["id"]) for end, _ in trails(g, n, range(1, 4))
                if end_label is None or end_label in g.labels[end]}
        return [(len(ends),)]
    return reference


def out_degrees(rows_without_match: int = 0) -> Reference:
    """(id(p), its FOLLOWS out) for every person; a person without one counts rows_without_match (count(*) over an
    OPTIONAL MATCH counts the row of nulls)."""
    def reference(g: Graph, p: Props) -> Rows:
        return [(g.ids[n], sum(1 for _ in g.steps(n)) or rows_without_match) for n in g.nodes("Person")]
    return reference


def second_follows(same_start: bool, clauses: int = 2) -> Reference:
    """Pairs of FOLLOWS into the same node m, the first from a person with the id: the second from any node, or
    (same_start) from that same person, a different relationship where both are in one clause."""
    def reference(g: Graph, p: Props) -> Rows:
        count = 0
        for n in persons_with(g, "id", p["id"]):
            for first, m in g.steps(n):
                count += sum(1 for second, (rel_type, source, end) in enumerate(g.rels)
                             if rel_type == "FOLLOWS" and end == m and (not same_start or source == n)
                             and (clauses == 2 or second != first))
        return [(count,)]
    return reference


def shortest_path(g: Graph, p: Props) -> Rows:
    """The length of a shortest FOLLOWS path (of one relationship at least) between each pair of persons with the
    ids, for the pairs it joins."""
    rows: Rows = []
    for a in persons_with(g, "id", p["a"]):
        distance, frontier, seen = 0, {a}, dict[int, int]()
        while frontier:
            distance += 1
            frontier = {end for node in frontier for _, end in g.steps(node)} - seen.keys()
            seen.update((node, distance) for node in frontier)
        rows.extend((seen[b],) for b in persons_with(g, "id", p["b"]) if b in seen)
    return rows


def substring_count(g: Graph, p: Props) -> Rows:
    return [(sum(1 for n in g.nodes("Person") if isinstance(g.prop(n, "name"), str) and p["s"] in g.prop(n, "name")),)]


def busy_followers(g: Graph, p: Props) -> Rows:
    return [(sum(1 for n in g.nodes("Person") if sum(1 for _ in g.steps(n)) > 1),)]


# ---- the questions ----

LISTS: list[Props] = [{"ids": [1, 1, None, 3]}, {"ids": ["1", 2.0, 2]}, {"ids": [None]}, {"ids": []}]
SUBSTRINGS: list[Props] = [{"s": s} for s in ("dor", "Dor", "or", "ra", "x", "")]
NONE: list[Props] = [{}]


def followers(g: Graph) -> list[Any]:
    """Ids of persons that follow someone, each value once (1 and 1.0 apart), the first eight."""
    values = {canonical(g.prop(n, "id")): g.prop(n, "id") for n in g.nodes("Person") if any(g.steps(n))}
    return list(values.values())[:8]


def ids(g: Graph) -> list[Props]:
    """Ids of another type than the stored one, ids no node has, null, and ids persons that follow someone have."""
    return [{"id": value} for value in [1, 1.0, "1", 99, None] + followers(g)]


def ids_and_lists(g: Graph) -> list[Props]:
    """An id of one who follows with lists of what it follows: repeated, beside null, of another type, ids no node
    has, and empty; and ids no person has with a list."""
    chosen = followers(g)
    listed = [v for v in [1, 1.0, "1", 2, 7, 8] if v not in chosen] + chosen
    return [{"id": value, "ids": ids} for value in chosen[:3] + [99, None]
            for ids in ([listed[0], listed[0], None] + listed[1:4], [None], [], [99, "x"])]


def pairs(g: Graph) -> list[Props]:
    """Ids where 1 matches two persons on the hard graph, an :Admin at one end, a pair of 1 and '1', and pairs of
    followers' ids."""
    chosen = followers(g)
    return [{"a": a, "b": b} for a, b in [(1, 3), (3, 2), (6, 4), (1, "1")] + list(zip(chosen, chosen[1:] + chosen[:1]))
            if a != b]


def node_ids(g: Graph) -> list[Props]:
    """Nodes with a self-loop, a parallel pair, none out, and an id no node has."""
    return [{"x": g.ids[n]} for n in (0, 1, 5, 8)] + [{"x": max(g.ids) + 1000}]


@dataclass
class Question:
    name: str
    reference: Reference
    params: list[Props] | Callable[[Graph], list[Props]]
    spellings: list[str]
    top: int | None = None  # ORDER BY n DESC LIMIT top: which of the tied rows come first is left open
    note: str = ""


QUESTIONS = [
    Question("point lookup", point_lookup, ids, [
        "MATCH (p:Person {id: $id}) RETURN p.name, p.age",
        "MATCH (p:Person) WHERE p.id = $id RETURN p.name, p.age",
        "MATCH (p:Person) WHERE $id = p.id RETURN p.name, p.age",
        "MATCH (p:Person) WITH p WHERE p.id = $id RETURN p.name, p.age",
        "MATCH (p) WHERE p:Person AND p.id = $id RETURN p.name, p.age",
        "MATCH (p {id: $id}) WHERE p:Person RETURN p.name, p.age",
        "MATCH (p:Person) WHERE p.id IN [$id] RETURN p.name, p.age",
        "MATCH (p:Person) WITH p AS q WHERE q.id = $id RETURN q.name, q.age",
        "WITH $id AS i MATCH (p:Person {id: i}) RETURN p.name, p.age",
        "MATCH (p:Person) WHERE p.id IN [$id, $id] RETURN p.name, p.age",
    ]),
    Question("ids in a list", names_in(None), LISTS, [
        "MATCH (p:Person) WHERE p.id IN $ids RETURN p.name",
        "MATCH (p) WHERE p:Person AND p.id IN $ids RETURN p.name",
        "MATCH (p:Person) WITH p WHERE p.id IN $ids RETURN p.name",
        "WITH $ids AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name",
    ]),
    Question("ids in a literal list", names_in([1, 1, None, 3]), NONE, [
        "MATCH (p:Person) WHERE p.id IN [1, 1, null, 3] RETURN p.name",
        "MATCH (p:Person) WHERE p.id IN [3, null, 1] RETURN p.name",
        "MATCH (p:Person) WHERE p.id = 1 OR p.id = 3 RETURN p.name",
        "MATCH (p:Person) WHERE 3 = p.id OR p.id = 1.0 RETURN p.name",
    ]),
    Question("ids unwound", names_in(None, unwound=True), LISTS, [
        "UNWIND $ids AS i MATCH (p:Person {id: i}) RETURN p.name",
        "UNWIND $ids AS i MATCH (p:Person) WHERE p.id = i RETURN p.name",
    ], note="each element looks its persons up again: a duplicate in the list repeats them, unlike IN"),
    Question("followed among a list", followed_among(), ids_and_lists, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f.id IN $ids RETURN f.id",
        "MATCH (f) WHERE f.id IN $ids MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
    ]),
    Question("followed among a list, tested", followed_among(tested=True), ids_and_lists, [
        "MATCH (p:Person {id: $id}), (f) WHERE f.id IN $ids AND (p)-[:FOLLOWS]->(f) RETURN f.id",
        "MATCH (f), (p:Person {id: $id}) WHERE (p)-[:FOLLOWS]->(f) AND f.id IN $ids RETURN f.id",
        "MATCH (p:Person {id: $id}) MATCH (f) WHERE f.id IN $ids AND (p)-[:FOLLOWS]->(f) RETURN f.id",
    ], note="the pattern tested in WHERE keeps a node followed twice once"),
    Question("followed among a list, unwound", followed_among(unwound=True), ids_and_lists, [
        "UNWIND $ids AS i MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person {id: i}) RETURN f.id",
        "UNWIND $ids AS i MATCH (p:Person {id: $id})-[:FOLLOWS]->(f:Person) WHERE f.id = i RETURN f.id",
    ], note="each element seeks its persons again: a duplicate in the list repeats them"),
    Question("1 hop by node id", hop_by_node_id, node_ids, [
        "MATCH (n)-[:FOLLOWS]->(m) WHERE id(n) = $x RETURN id(m)",
        "MATCH (m)<-[:FOLLOWS]-(n) WHERE id(n) = $x RETURN id(m)",
        "MATCH (n) WHERE id(n) = $x MATCH (n)-[:FOLLOWS]->(m) RETURN id(m)",
        "MATCH (n)-[:FOLLOWS]->(m) WHERE $x = id(n) RETURN id(m)",
        "MATCH (n)-[:FOLLOWS]->(m) WHERE id(n) IN [$x] RETURN id(m)",
        "WITH $x AS x MATCH (n)-[:FOLLOWS]->(m) WHERE id(n) = x RETURN id(m)",
        "MATCH (n)-[r:FOLLOWS]->(m) WITH n AS a, m AS b WHERE id(a) = $x RETURN id(b)",
    ]),
    Question("1 hop", one_hop(), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
        "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id",
        "MATCH (p:Person)-[:FOLLOWS]->(f) WHERE p.id = $id RETURN f.id",
        "MATCH (f)<-[:FOLLOWS]-(p:Person) WHERE p.id = $id RETURN f.id",
        "MATCH (p:Person {id: $id}) MATCH (p)-[:FOLLOWS]->(f) RETURN f.id",
        "MATCH (p:Person) WITH p WHERE p.id = $id MATCH (p)-[:FOLLOWS]->(f) RETURN f.id",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->(f) RETURN f.id",
        "MATCH (p:Person)-[:FOLLOWS]->(f) WITH p AS a, f AS b WHERE a.id = $id RETURN b.id",
        "MATCH (p:Person), (p)-[:FOLLOWS]->(f) WHERE p.id = $id RETURN f.id",
    ]),
    Question("1 hop to a person", one_hop(end_label="Person"), ids, [
        "MATCH (p:Person)-[:FOLLOWS]->(f:Person) WHERE p.id = $id RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE f:Person RETURN f.id",
        "MATCH (f:Person)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN f.id",
    ], note="the label on the end drops the followed nodes without it"),
    Question("1 hop counted", one_hop(returned="count"), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(*)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f)",
        "MATCH (p:Person {id: $id})-[r:FOLLOWS]->() RETURN count(r)",
        "MATCH (f)<-[:FOLLOWS]-(p:Person) WHERE p.id = $id RETURN count(f)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WITH f RETURN count(*)",
    ]),
    Question("1 hop, distinct ends", one_hop(returned="distinct"), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(DISTINCT f)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WITH DISTINCT f RETURN count(*)",
        "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) WITH DISTINCT f RETURN count(f)",
    ], note="parallel relationships reach one node twice"),
    Question("1 hop, ages counted", one_hop(returned="ages"), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f.age)",
        "MATCH (f)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(f.age)",
    ], note="count(f.age) leaves out the ends without an age"),
    Question("mutual follows", mutual_follows(), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(p) RETURN f.id",
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f)<-[:FOLLOWS]-(p) RETURN f.id",
        "MATCH (f)-[:FOLLOWS]->(p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id",
        "MATCH (f)-[r:FOLLOWS]->(p:Person {id: $id})-[s:FOLLOWS]->(f) RETURN f.id",
        "MATCH (p:Person {id: $id})<-[r:FOLLOWS]-(f)<-[s:FOLLOWS]-(p) WHERE type(r) = type(s) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(g) WHERE g = p RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(g) WHERE id(g) = id(p) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[r:FOLLOWS]->(g) WHERE id(p) = id(g) AND f IS NOT NULL "
        "RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (g)<-[:FOLLOWS]-(f) WHERE g = p RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (f)-[:FOLLOWS]->(p) RETURN f.id",
    ], note="the two relationships of one clause differ"),
    Question("mutual follows, two clauses", mutual_follows(clauses=2), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) MATCH (f)-[:FOLLOWS]->(p) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) MATCH (f)-[:FOLLOWS]->(g) WHERE g = p RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) MATCH (p)<-[:FOLLOWS]-(g) WHERE id(g) = id(f) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) OPTIONAL MATCH (f)-[:FOLLOWS]->(g) WHERE g = p "
        "WITH f, g WHERE g IS NOT NULL RETURN f.id",
    ], note="a self-loop may be both relationships"),
    Question("mutual follows tested", mutual_follows(clauses=2, exists=True), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE (f)-[:FOLLOWS]->(p) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE (p)<-[:FOLLOWS]-(f) RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE EXISTS { (f)-[:FOLLOWS]->(p) } RETURN f.id",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE EXISTS { MATCH (f)-[:FOLLOWS]->(g) WHERE g = p } "
        "RETURN f.id",
    ]),
    Question("in-degree", in_degree, ids, [
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(f)",
        "MATCH (p:Person {id: $id})<-[:FOLLOWS]-(f) RETURN count(*)",
        "MATCH (f)-[:FOLLOWS]->(p:Person {id: $id}) RETURN count(*)",
        "MATCH (p:Person {id: $id})<-[r:FOLLOWS]-() RETURN count(r)",
        "MATCH (p:Person) WHERE p.id = $id MATCH (p)<-[:FOLLOWS]-(f) RETURN count(f)",
        "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)<-[:FOLLOWS]-(f) RETURN count(f)",
        "MATCH (p:Person {id: $id}) RETURN sum(size([(p)<-[:FOLLOWS]-(f) | f]))",
        "UNWIND [$id] AS x MATCH (f)-[:FOLLOWS]->(p:Person {id: x}) RETURN count(f)",
    ]),
    Question("2 hops distinct", distinct_two_hops(), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "MATCH (x)<-[:FOLLOWS]-()<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
        "MATCH (p:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(x) WHERE p.id = $id RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->()-[:FOLLOWS]->(x) WITH DISTINCT x RETURN count(*)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*2]->(x) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m), (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*2..2]->(x) WITH x RETURN count(DISTINCT x)",
        "UNWIND [$id] AS i MATCH (p:Person {id: i})-[:FOLLOWS]->()-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
    ]),
    Question("2 hops distinct, two clauses", distinct_two_hops(clauses=2), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) WITH m MATCH (m)-[:FOLLOWS]->(x) RETURN count(DISTINCT x)",
        "MATCH (p:Person) WITH p WHERE p.id = $id MATCH (p)-[:FOLLOWS]->(m) MATCH (m)-[:FOLLOWS]->(x) "
        "RETURN count(DISTINCT x)",
        "MATCH (m)-[:FOLLOWS]->(x) MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) RETURN count(DISTINCT x)",
    ], note="relationship uniqueness is per clause: a self-loop may be taken twice"),
    Question("2 hops distinct, labelled", distinct_two_hops(labelled=True), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m:Person)-[:FOLLOWS]->(x:Person) RETURN count(DISTINCT x)",
        "MATCH (x:Person)<-[:FOLLOWS]-(m:Person)<-[:FOLLOWS]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
    ], note="the labels on the middle and the end filter"),
    Question("top-3 in-degree", in_degrees(), NONE, [
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (p:Person)<-[:FOLLOWS]-(f:Person) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (f:Person)-[r:FOLLOWS]->(p:Person) RETURN p.id, count(r) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (p:Person) MATCH (f:Person)-[:FOLLOWS]->(p) RETURN p.id, count(f) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (p:Person)<-[:FOLLOWS]-(f:Person) WITH p.id AS id, count(*) AS n ORDER BY n DESC LIMIT 3 "
        "RETURN id, n",
    ], top=3),
    Question("top-3 in-degree by node", in_degrees(by_node=True), NONE, [
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p, count(f) AS n RETURN p.id AS id, n ORDER BY n DESC LIMIT 3",
        "MATCH (f:Person)-[:FOLLOWS]->(p:Person) WITH p, count(f) AS n ORDER BY n DESC LIMIT 3 RETURN p.id, n",
        "MATCH (p:Person)<-[:FOLLOWS]-(f) WHERE f:Person WITH p, count(*) AS n ORDER BY n DESC LIMIT 3 "
        "RETURN p.id, n",
    ], top=3, note="grouped by the node, persons that share an id (or have none) are counted apart"),
    Question("top-3 in-degree from any node", in_degrees(follower_label=None), NONE, [
        "MATCH (f)-[:FOLLOWS]->(p:Person) RETURN p.id, count(*) AS n ORDER BY n DESC LIMIT 3",
        "MATCH (p:Person)<-[:FOLLOWS]-() RETURN p.id, count(*) AS n ORDER BY n DESC LIMIT 3",
    ], top=3, note="followers without the label count too"),
    Question("filtered 2-hop count", filtered_two_hop_count(), NONE, [
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*)",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WITH a, b, c "
        "WHERE b.age < 50 AND c.age > 25 RETURN count(*)",
        "MATCH (c:Person)<-[:FOLLOWS]-(b:Person)<-[:FOLLOWS]-(a:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*)",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE 25 < c.age AND 50 > b.age "
        "RETURN count(*)",
        "MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) WHERE a:Person AND b:Person AND c:Person "
        "AND b.age < 50 AND c.age > 25 RETURN count(*)",
        "MATCH (b:Person)-[:FOLLOWS]->(c:Person), (a:Person)-[:FOLLOWS]->(b) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(*)",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
        "RETURN count(c)",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) WITH a AS x, b AS y, c AS z "
        "WHERE y.age < 50 AND z.age > 25 RETURN count(*)",
    ]),
    Question("filtered 2-hop count, two clauses", filtered_two_hop_count(clauses=2), NONE, [
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person) WHERE b.age < 50 "
        "MATCH (b)-[:FOLLOWS]->(c:Person) WHERE c.age > 25 RETURN count(*)",
        "MATCH (a:Person)-[:FOLLOWS]->(b:Person) WITH b WHERE b.age < 50 "
        "MATCH (b)-[:FOLLOWS]->(c:Person) WHERE c.age > 25 RETURN count(*)",
    ], note="relationship uniqueness is per clause: a self-loop may be taken twice"),
    Question("reach 1..3", reach(), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
        "MATCH (x)<-[:FOLLOWS*1..3]-(p:Person {id: $id}) RETURN count(DISTINCT x)",
        "MATCH (p:Person)-[:FOLLOWS*1..3]->(x) WHERE p.id = $id RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) WITH DISTINCT x RETURN count(*)",
        "MATCH (p:Person {id: $id}) MATCH (p)-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
        "MATCH (p:Person) WITH p WHERE p.id = $id MATCH (p)-[:FOLLOWS*1..3]->(x) RETURN count(DISTINCT x)",
    ]),
    Question("reach 1..3 of persons", reach(end_label="Person"), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x:Person) RETURN count(DISTINCT x)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(x) WHERE x:Person RETURN count(DISTINCT x)",
    ], note="the label on the end filters"),
    Question("shortest path", shortest_path, pairs, [
        "MATCH p = shortestPath((a:Person {id: $a})-[:FOLLOWS*]->(b:Person {id: $b})) RETURN length(p)",
        "MATCH (a:Person {id: $a}), (b:Person {id: $b}) MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) "
        "RETURN length(p)",
        "MATCH p = shortestPath((b:Person {id: $b})<-[:FOLLOWS*]-(a:Person {id: $a})) RETURN length(p)",
        "MATCH (a:Person), (b:Person) WHERE a.id = $a AND b.id = $b MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) "
        "RETURN length(p)",
        "MATCH (a:Person {id: $a}) MATCH (b:Person {id: $b}) MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) "
        "RETURN length(p)",
        "MATCH (a:Person {id: $a}) WITH a MATCH (b:Person {id: $b}) WITH a, b "
        "MATCH p = shortestPath((a)-[:FOLLOWS*]->(b)) RETURN length(p)",
        "MATCH p = shortestPath((a:Person)-[:FOLLOWS*]->(b:Person)) WHERE a.id = $a AND b.id = $b "
        "RETURN length(p)",
    ]),
    Question("substring count", substring_count, SUBSTRINGS, [
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(p)",
        "MATCH (p:Person) WITH p WHERE p.name CONTAINS $s RETURN count(*)",
        "MATCH (p) WHERE p:Person AND p.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WHERE p.name CONTAINS $s WITH p RETURN count(*)",
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(DISTINCT p)",
        "MATCH (p:Person) WITH p AS q WHERE q.name CONTAINS $s RETURN count(*)",
        "MATCH (p:Person) WHERE p.name CONTAINS $s RETURN count(p.name)",
    ]),
    Question("out-degree of every person", out_degrees(), NONE, [
        "MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) RETURN id(p), count(f)",
        "MATCH (p:Person) OPTIONAL MATCH (f)<-[:FOLLOWS]-(p) RETURN id(p), count(f)",
        "MATCH (p:Person) WITH p OPTIONAL MATCH (p)-[r:FOLLOWS]->() WITH p, count(r) AS n RETURN id(p), n",
        "MATCH (p:Person) RETURN id(p), size([(p)-[:FOLLOWS]->() | 1])",
    ]),
    Question("rows of every person's follows", out_degrees(rows_without_match=1), NONE, [
        "MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) RETURN id(p), count(*)",
        "MATCH (p:Person) OPTIONAL MATCH (f)<-[:FOLLOWS]-(p) WITH p, count(*) AS n RETURN id(p), n",
    ], note="count(*) counts the row of nulls OPTIONAL MATCH makes for a person that follows no one"),
    Question("followers of the followed", second_follows(same_start=False), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) WITH m MATCH (p)-[:FOLLOWS]->(m) RETURN count(*)",
        "MATCH (q:Person {id: $id})-[:FOLLOWS]->(m) MATCH (p)-[:FOLLOWS]->(m) RETURN count(*)",
        "MATCH (q:Person {id: $id})-[:FOLLOWS]->(m) WITH m AS m MATCH (m)<-[:FOLLOWS]-(p) RETURN count(p)",
    ], note="WITH m drops p: the p after it is a new variable, any follower of m"),
    Question("follows from the same person, two clauses", second_follows(same_start=True), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) MATCH (p)-[:FOLLOWS]->(m) RETURN count(*)",
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m) WITH p, m MATCH (p)-[:FOLLOWS]->(m) RETURN count(*)",
    ], note="two clauses pair each relationship with itself too"),
    Question("follows from the same person, one clause", second_follows(same_start=True, clauses=1), ids, [
        "MATCH (p:Person {id: $id})-[:FOLLOWS]->(m), (p)-[:FOLLOWS]->(m) RETURN count(*)",
        "MATCH (m)<-[:FOLLOWS]-(p:Person {id: $id}), (p)-[:FOLLOWS]->(m) RETURN count(*)",
    ], note="one clause pairs only different relationships: a single one between p and m pairs with none"),
    Question("persons following more than one", busy_followers, NONE, [
        "MATCH (p:Person)-[:FOLLOWS]->() WITH p, count(*) AS n WHERE n > 1 RETURN count(p)",
        "MATCH (p:Person)-[:FOLLOWS]->(f) WITH p, count(f) AS n WHERE n >= 2 RETURN count(*)",
        "MATCH ()<-[:FOLLOWS]-(p:Person) WITH p, count(*) AS n WITH p, n WHERE 1 < n RETURN count(*)",
        "MATCH (p:Person)-[r:FOLLOWS]->() WITH p, count(r) AS n ORDER BY n DESC WHERE n > 1 RETURN count(*)",
    ]),
]

CASES = [pytest.param(question, spelling, id=f"{question.name}-{at}")
         for question in QUESTIONS for at, spelling in enumerate(question.spellings)]


def check_top(question: Question, got: Rows, expected: Rows, where: str) -> None:
    """The counts in order, and each row one of the groups with its own count (no group twice)."""
    assert question.top is not None
    assert [row[1] for row in got] == [row[1] for row in expected[:question.top]], where
    groups = Counter((canonical(key), n) for key, n in expected)
    taken = Counter((canonical(key), n) for key, n in got)
    assert not taken - groups, f"{where}: rows that are no group with its count: {taken - groups}"


@pytest.mark.parametrize(("question", "spelling"), CASES)
def test_spelling_gives_the_rows_of_enumeration(built: tuple[quillmere.Database, Graph], question: Question,
                                                spelling: str) -> None:
    db, graph = built
    params = question.params(graph) if callable(question.params) else question.params
    for param in params:
        got = [tuple(row.values()) for row in db.query(spelling, param)]
        expected = question.reference(graph, param)
        where = f"{graph.name} graph, parameters {param}" + (f" ({question.note})" if question.note else "")
        if question.top is not None:
            check_top(question, got, expected, where)
        else:
            assert Counter(tuple(map(canonical, row)) for row in got) == \
                Counter(tuple(map(canonical, row)) for row in expected), where
