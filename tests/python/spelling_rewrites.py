"""Spellings of a question: a small clause tree for the read statements the spelling tests ask, its rendering as
Cypher, and rewrites of it that keep its meaning, applied one at a time or together from a seeded generator."""

import dataclasses
import random
import re
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any, TypeVar

# ---- the clause tree ----
# Every variable a statement names is written @name in the tree, so that a rewrite can rename it or find where it
# is read by matching text; rendering drops the @.

VAR = re.compile(r"@(\w+)")


@dataclass(frozen=True)
class Node:
    var: str | None
    labels: tuple[str, ...] = ()
    props: tuple[tuple[str, str], ...] = ()


@dataclass(frozen=True)
class Rel:
    var: str | None
    rel_type: str
    forward: bool  # written -[]-> (else <-[]-)
    length: str = ""  # "*1..2" for a variable length


@dataclass(frozen=True)
class Path:
    nodes: tuple[Node, ...]
    rels: tuple[Rel, ...]


@dataclass(frozen=True)
class Cmp:
    op: str
    left: str
    right: str


@dataclass(frozen=True)
class In:
    item: str
    items: str


@dataclass(frozen=True)
class AnyEqual:
    """`any(elem IN items WHERE elem = item)`."""
    item: str
    items: str


@dataclass(frozen=True)
class HasLabel:
    var: str
    label: str


@dataclass(frozen=True)
class Not:
    inner: "Pred"


@dataclass(frozen=True)
class NoPattern:
    """A pattern that must not be found: NOT (p), NOT exists(p), NOT EXISTS { p } or size([p | 1]) = 0."""
    path: Path
    style: str = "bare"


Pred = Cmp | In | AnyEqual | HasLabel | Not | NoPattern


@dataclass(frozen=True)
class Match:
    paths: tuple[Path, ...]
    where: tuple[Pred, ...] = ()
    optional: bool = False


@dataclass(frozen=True)
class Project:
    """WITH or RETURN: items are (expression, alias)."""
    items: tuple[tuple[str, str], ...]
    is_return: bool = False
    distinct: bool = False
    where: tuple[Pred, ...] = ()
    order: tuple[str, ...] = ()
    skip: int | None = None
    limit: int | None = None


@dataclass(frozen=True)
class Unwind:
    items: str
    alias: str


Clause = Match | Project | Unwind
Query = tuple[Clause, ...]

NODE = re.compile(r"\((@\w+)?((?::\w+)*)\s*(?:\{([^}]*)\})?\)")
REL = re.compile(r"(<?)-\[(@\w+)?:(\w+)(\*[\d.]*)?\]-(>?)")


def pattern(text: str) -> Path:
    """Reads `(@p:Person {id: $id})-[:FOLLOWS]->(@f)`: nodes with a variable, labels and properties (values
    without commas), relationships with one type."""
    nodes: list[Node] = []
    rels: list[Rel] = []
    at = 0
    while True:
        node = NODE.match(text, at)
        assert node, text[at:]
        props = tuple((key.strip(), value.strip()) for key, value in
                      (pair.split(":", 1) for pair in node.group(3).split(","))) if node.group(3) else ()
        nodes.append(Node(node.group(1), tuple(filter(None, node.group(2).split(":"))), props))
        at = node.end()
        if at == len(text):
            return Path(tuple(nodes), tuple(rels))
        rel = REL.match(text, at)
        assert rel and bool(rel.group(1)) != bool(rel.group(5)), text[at:]
        rels.append(Rel(rel.group(2), rel.group(3), bool(rel.group(5)), rel.group(4) or ""))
        at = rel.end()


def match(*paths: str, where: tuple[Pred, ...] = (), optional: bool = False) -> Match:
    return Match(tuple(pattern(text) for text in paths), where, optional)


def ret(*items: str, distinct: bool = False, order: tuple[str, ...] = (), skip: int | None = None,
        limit: int | None = None) -> Project:
    """RETURN items written `expression AS @alias`."""
    pairs = tuple((item.split(" AS ")[0], item.split(" AS ")[-1]) for item in items)
    return Project(pairs, is_return=True, distinct=distinct, order=order, skip=skip, limit=limit)


# ---- rendering ----


def render_path(path: Path) -> str:
    def node(n: Node) -> str:
        props = " {" + ", ".join(f"{key}: {value}" for key, value in n.props) + "}" if n.props else ""
        return f"({n.var or ''}{''.join(':' + label for label in n.labels)}{props})"
    text = node(path.nodes[0])
    for rel, end in zip(path.rels, path.nodes[1:], strict=True):
        inner = f"[{rel.var or ''}:{rel.rel_type}{rel.length}]"
        text += (f"-{inner}->" if rel.forward else f"<-{inner}-") + node(end)
    return text


def render_pred(pred: Pred) -> str:
    match pred:
        case Cmp(op, left, right):
            return f"{left} {op} {right}"
        case In(item, items):
            return f"{item} IN {items}"
        case AnyEqual(item, items):
            return f"any(elem IN {items} WHERE elem = {item})"
        case HasLabel(var, label):
            return f"{var}:{label}"
        case Not(inner):
            return "NOT " + render_pred(inner)
        case NoPattern(path, style):
            text = render_path(path)
            return {"bare": f"NOT {text}", "call": f"NOT exists({text})", "braces": f"NOT EXISTS {{ {text} }}",
                    "size": f"size([{text} | 1]) = 0"}[style]
    raise AssertionError(pred)


def render_where(where: tuple[Pred, ...]) -> str:
    return " WHERE " + " AND ".join(map(render_pred, where)) if where else ""


def render_clause(clause: Clause) -> str:
    match clause:
        case Match(paths, where, optional):
            return ("OPTIONAL MATCH " if optional else "MATCH ") + ", ".join(map(render_path, paths)) + \
                render_where(where)
        case Unwind(items, alias):
            return f"UNWIND {items} AS {alias}"
        case Project(items, is_return, distinct, where, order, skip, limit):
            text = ("RETURN " if is_return else "WITH ") + ("DISTINCT " if distinct else "") + \
                ", ".join(expr if expr == alias else f"{expr} AS {alias}" for expr, alias in items)
            text += render_where(where)
            text += " ORDER BY " + ", ".join(order) if order else ""
            text += f" SKIP {skip}" if skip is not None else ""
            text += f" LIMIT {limit}" if limit is not None else ""
            return text
    raise AssertionError(clause)


def render(query: Query) -> str:
    return VAR.sub(r"\1", " ".join(map(render_clause, query)))


# ---- reading the tree ----


def strings(obj: Any) -> Iterator[str]:
    if isinstance(obj, str):
        yield obj
    elif isinstance(obj, tuple):
        for item in obj:
            yield from strings(item)
    elif dataclasses.is_dataclass(obj):
        for f in dataclasses.fields(obj):
            yield from strings(getattr(obj, f.name))


def names_in(obj: Any) -> set[str]:
    return {"@" + name for text in strings(obj) for name in VAR.findall(text)}


Tree = TypeVar("Tree")


def substitute(obj: Tree, old: str, new: str) -> Tree:
    """obj with every whole-word old (a @variable or a $parameter) replaced by new."""
    pattern_ = re.compile(re.escape(old) + r"\b")
    def walk(value: Any) -> Any:
        if isinstance(value, str):
            return pattern_.sub(new, value)
        if isinstance(value, tuple):
            return tuple(walk(item) for item in value)
        if dataclasses.is_dataclass(value) and not isinstance(value, type):
            return dataclasses.replace(value, **{f.name: walk(getattr(value, f.name))
                                                 for f in dataclasses.fields(value)})
        return value
    rewritten: Tree = walk(obj)
    return rewritten


def path_vars(path: Path) -> list[str]:
    return [var for var in [node.var for node in path.nodes] + [rel.var for rel in path.rels] if var]


def bound(query: Query, upto: int) -> tuple[set[str], set[str]]:
    """(live, never null): the variables the rows after clause upto hold, and those of them a row always has
    (bound by a MATCH that is not optional, or carried from one under the same or a new name)."""
    live: set[str] = set()
    never_null: set[str] = set()
    for clause in query[:upto + 1]:
        if isinstance(clause, Match):
            found = {var for path in clause.paths for var in path_vars(path)}
            if not clause.optional:
                never_null |= found - live
            live |= found
        elif isinstance(clause, Unwind):
            live.add(clause.alias)
        else:
            live = {alias for _, alias in clause.items}
            never_null = {alias for expr, alias in clause.items if expr in never_null}
    return live, never_null


def read_after(query: Query, at: int) -> set[str]:
    return names_in(query[at + 1:])


def fresh(query: Query, stem: str) -> str:
    taken = names_in(query)
    return next(f"@{stem}{n}" for n in range(1, 100) if f"@{stem}{n}" not in taken)


AGGREGATE = re.compile(r"\b(count|sum|collect|min|max|avg)\(")


def aggregates(clause: Project) -> list[str]:
    return [expr for expr, _ in clause.items if AGGREGATE.search(expr)]


def duplicates_unseen_after(query: Query, at: int) -> bool:
    """Whether rows repeated after clause at change no answer: a later projection keeps distinct rows, or
    aggregates only over distinct values (or min and max), before anything counts or returns each row."""
    for clause in query[at + 1:]:
        if isinstance(clause, Project):
            found = aggregates(clause)
            if found:
                return all("DISTINCT" in expr or expr.startswith(("min(", "max(")) for expr in found)
            if clause.distinct:
                return True
            if clause.is_return or clause.limit is not None or clause.skip is not None:
                return False
    return False


def with_carrying(names: set[str], where: tuple[Pred, ...] = (), distinct: bool = False) -> Project:
    return Project(tuple((name, name) for name in sorted(names)), where=where, distinct=distinct)


# ---- the rewrites ----
# Each takes a statement and a generator and gives the statement rewritten, or None where it has nothing to rewrite.

Rewrite = Callable[[Query, random.Random], Query | None]


def preds_of(query: Query) -> list[tuple[int, int, Pred]]:
    """(clause, its conjunct's place, the conjunct) of every WHERE conjunct."""
    return [(at, n, pred) for at, clause in enumerate(query) if not isinstance(clause, Unwind)
            for n, pred in enumerate(clause.where)]


def replace_pred(query: Query, at: int, n: int, pred: Pred) -> Query:
    clause = query[at]
    assert not isinstance(clause, Unwind)
    where = clause.where[:n] + (pred,) + clause.where[n + 1:]
    return query[:at] + (dataclasses.replace(clause, where=where),) + query[at + 1:]


def rewrite_conjunct(test: Callable[[Pred], bool], change: Callable[[Pred, random.Random], Pred]) -> Rewrite:
    def rewrite(query: Query, rng: random.Random) -> Query | None:
        found = [(at, n, pred) for at, n, pred in preds_of(query) if test(pred)]
        if not found:
            return None
        at, n, pred = rng.choice(found)
        return replace_pred(query, at, n, change(pred, rng))
    return rewrite


MIRROR = {"=": "=", "<>": "<>", "<": ">", ">": "<", "<=": ">=", ">=": "<="}


def turned(pred: Pred, _: random.Random) -> Pred:
    assert isinstance(pred, Cmp)
    return Cmp(MIRROR[pred.op], pred.right, pred.left)


def in_list(pred: Pred, _: random.Random) -> Pred:
    assert isinstance(pred, Cmp)
    return In(pred.left, f"[{pred.right}]")


def any_equal(pred: Pred, _: random.Random) -> Pred:
    assert isinstance(pred, In)
    return AnyEqual(pred.item, pred.items)


def other_style(pred: Pred, rng: random.Random) -> Pred:
    assert isinstance(pred, NoPattern)
    return NoPattern(pred.path, rng.choice([style for style in ("bare", "call", "braces") if style != pred.style]))


flip = rewrite_conjunct(lambda p: isinstance(p, Cmp) and p.op in MIRROR, turned)
eq_to_in = rewrite_conjunct(lambda p: isinstance(p, Cmp) and p.op == "=", in_list)
any_for_in = rewrite_conjunct(lambda p: isinstance(p, In), any_equal)
exists_style = rewrite_conjunct(lambda p: isinstance(p, NoPattern), other_style)


def size_zero(query: Query, rng: random.Random) -> Query | None:
    """`NOT (p)<-[:R]-()` written `size([(p)<-[:R]-() | 1]) = 0`."""
    choices = [(at, n, pred) for at, n, pred in preds_of(query) if isinstance(pred, NoPattern) and pred.style != "size"]
    if not choices:
        return None
    at, n, pred = rng.choice(choices)
    assert isinstance(pred, NoPattern)
    return replace_pred(query, at, n, NoPattern(pred.path, "size"))


PROPERTY = re.compile(r"@\w+\.\w+")


def not_null_added(query: Query, rng: random.Random) -> Query | None:
    """`p.id = e` written `p.id = e AND p.id IS NOT NULL`: an equality that holds has no null on either side."""
    choices = [(at, side) for at, _, pred in preds_of(query) if isinstance(pred, Cmp) and pred.op == "="
               for side in (pred.left, pred.right) if PROPERTY.fullmatch(side)]
    if not choices:
        return None
    at, side = rng.choice(choices)
    clause = query[at]
    assert not isinstance(clause, Unwind)
    return query[:at] + (dataclasses.replace(clause, where=clause.where + (Cmp("IS NOT", side, "NULL"),)),) + \
        query[at + 1:]


def is_lookup(pred: Pred) -> bool:
    """Whether the planner reads the conjunct to choose where to start: an equality, an IN or a label."""
    return isinstance(pred, (In, AnyEqual, HasLabel)) or isinstance(pred, Cmp) and pred.op == "="


not_not_lookup = rewrite_conjunct(is_lookup, lambda p, _: Not(Not(p)))
not_not_other = rewrite_conjunct(lambda p: not is_lookup(p), lambda p, _: Not(Not(p)))


def match_paths(query: Query) -> list[tuple[int, int, Path]]:
    """(clause, the path's place, the path) of every path of a MATCH."""
    return [(at, n, path) for at, clause in enumerate(query) if isinstance(clause, Match)
            for n, path in enumerate(clause.paths)]


def replace_path(query: Query, at: int, n: int, path: Path, where: tuple[Pred, ...] = ()) -> Query:
    clause = query[at]
    assert isinstance(clause, Match)
    paths = clause.paths[:n] + (path,) + clause.paths[n + 1:]
    return query[:at] + (Match(paths, clause.where + where, clause.optional),) + query[at + 1:]


def move_from_node(query: Query, rng: random.Random, what: str) -> Query | None:
    """A label (what="labels") or a property (what="props") of a pattern's node moved into its clause's WHERE."""
    found = [(at, n, path, k) for at, n, path in match_paths(query)
             for k, node in enumerate(path.nodes) if getattr(node, what)]
    if not found:
        return None
    at, n, path, k = rng.choice(found)
    node = path.nodes[k]
    var = node.var or fresh(query, "n")
    values = getattr(node, what)
    moved = rng.randrange(len(values))
    rest = values[:moved] + values[moved + 1:]
    pred: Pred = HasLabel(var, values[moved]) if what == "labels" else \
        Cmp("=", f"{var}.{values[moved][0]}", values[moved][1])
    nodes = path.nodes[:k] + (dataclasses.replace(node, var=var, **{what: rest}),) + path.nodes[k + 1:]
    return replace_path(query, at, n, Path(nodes, path.rels), (pred,))


def reverse_path(path: Path) -> Path:
    return Path(path.nodes[::-1], tuple(dataclasses.replace(rel, forward=not rel.forward) for rel in path.rels[::-1]))


def reverse(query: Query, rng: random.Random) -> Query | None:
    found: list[tuple[int, int, Path | NoPattern]] = [(at, n, path) for at, n, path in match_paths(query) if path.rels]
    found += [(at, n, pred) for at, n, pred in preds_of(query) if isinstance(pred, NoPattern)]
    if not found:
        return None
    at, n, chosen = rng.choice(found)
    if isinstance(chosen, Path):
        return replace_path(query, at, n, reverse_path(chosen))
    return replace_pred(query, at, n, NoPattern(reverse_path(chosen.path), chosen.style))


def one_step_as_range(query: Query, rng: random.Random) -> Query | None:
    """`-[:R]->` written `-[:R*1..1]->`, where no one reads the relationship (a range binds a list)."""
    choices = [(at, n, path, k) for at, n, path in match_paths(query)
               for k, rel in enumerate(path.rels) if not rel.length and rel.var is None]
    if not choices:
        return None
    at, n, path, k = rng.choice(choices)
    rels = path.rels[:k] + (dataclasses.replace(path.rels[k], length="*1..1"),) + path.rels[k + 1:]
    return replace_path(query, at, n, Path(path.nodes, rels))


def two_steps_as_range(query: Query, rng: random.Random) -> Query | None:
    """`-[:R]->()-[:R]->` written `-[:R*2]->`, where no one reads the middle node or the relationships."""
    choices = []
    for at, n, path in match_paths(query):
        clause = query[at]
        assert isinstance(clause, Match)
        # everything but this path: the other clauses, this clause's WHERE and its other paths
        others = (query[:at], query[at + 1:], clause.where, clause.paths[:n], clause.paths[n + 1:])
        for k in range(len(path.rels) - 1):
            first, second, middle = path.rels[k], path.rels[k + 1], path.nodes[k + 1]
            if (first.rel_type == second.rel_type and first.forward == second.forward and not first.length
                    and not second.length and first.var is None and second.var is None and not middle.labels
                    and not middle.props and (middle.var is None or middle.var not in names_in(others))
                    and middle.var not in [node.var for node in path.nodes[:k + 1] + path.nodes[k + 2:]]):
                choices.append((at, n, path, k))
    if not choices:
        return None
    at, n, path, k = rng.choice(choices)
    joined = dataclasses.replace(path.rels[k], length="*2")
    return replace_path(query, at, n, Path(path.nodes[:k + 1] + path.nodes[k + 2:],
                                           path.rels[:k] + (joined,) + path.rels[k + 2:]))


def rel_types(paths: tuple[Path, ...]) -> set[str]:
    return {rel.rel_type for path in paths for rel in path.rels}


def split_conjuncts(where: tuple[Pred, ...], first: set[str]) -> tuple[tuple[Pred, ...], tuple[Pred, ...]]:
    return (tuple(p for p in where if names_in(p) <= first), tuple(p for p in where if not names_in(p) <= first))


def split_match(query: Query, rng: random.Random) -> Query | None:
    """One MATCH written as two: at a node of a path or between its patterns, where the two sides share no
    relationship type (a relationship may be found twice across two clauses, but not within one)."""
    choices = []
    for at, clause in enumerate(query):
        if not isinstance(clause, Match) or clause.optional:
            continue
        for n, path in enumerate(clause.paths):
            for k in range(len(path.nodes) - 1):
                others = clause.paths[:n] + clause.paths[n + 1:]
                left, right = path.rels[:k], path.rels[k:]
                if not {r.rel_type for r in left} & ({r.rel_type for r in right} | rel_types(others)):
                    choices.append((at, n, k))
        if len(clause.paths) > 1 and not rel_types(clause.paths[:1]) & rel_types(clause.paths[1:]):
            choices.append((at, -1, 0))
    if not choices:
        return None
    at, n, k = rng.choice(choices)
    clause = query[at]
    assert isinstance(clause, Match)
    live_before = bound(query, at - 1)[0] if at else set()
    if n == -1:
        first_paths, second_paths = clause.paths[:1], clause.paths[1:]
    else:
        path = clause.paths[n]
        var = path.nodes[k].var or fresh(query, "n")
        nodes = path.nodes[:k] + (dataclasses.replace(path.nodes[k], var=var),) + path.nodes[k + 1:]
        first_paths = clause.paths[:n] + (Path(nodes[:k + 1], path.rels[:k]),)
        second_paths = (Path((Node(var),) + nodes[k + 1:], path.rels[k:]),) + clause.paths[n + 1:]
    first_where, second_where = split_conjuncts(
        clause.where, live_before | {v for p in first_paths for v in path_vars(p)})
    return query[:at] + (Match(first_paths, first_where), Match(second_paths, second_where)) + query[at + 1:]


def merge_match(query: Query, rng: random.Random) -> Query | None:
    """Two MATCH clauses in a row written as one (a cross product and its WHERE), where they share no
    relationship type."""
    choices = [(at, first, second) for at, (first, second) in enumerate(zip(query, query[1:]))
               if isinstance(first, Match) and isinstance(second, Match) and not first.optional
               and not second.optional and not rel_types(first.paths) & rel_types(second.paths)]
    if not choices:
        return None
    at, first, second = rng.choice(choices)
    return query[:at] + (Match(first.paths + second.paths, first.where + second.where),) + query[at + 2:]


def insert_points(query: Query) -> list[int]:
    """Clauses after which a WITH may stand: a MATCH or UNWIND that some clause follows."""
    return [at for at, clause in enumerate(query[:-1]) if not isinstance(clause, Project)]


def rename_with(query: Query, rng: random.Random) -> Query | None:
    """`WITH p AS q` after a clause, every later p read as q."""
    choices = [(at, var) for at in insert_points(query)
               for var in sorted(bound(query, at)[0] & read_after(query, at))]
    if not choices:
        return None
    at, var = rng.choice(choices)
    new = fresh(query, var[1:])
    carried = bound(query, at)[0] & read_after(query, at)
    projection = Project(tuple((name, new if name == var else name) for name in sorted(carried)))
    return query[:at + 1] + (projection,) + substitute(query[at + 1:], var, new)


def with_where(query: Query, rng: random.Random) -> Query | None:
    """A MATCH's WHERE carried by a WITH that passes its rows on."""
    choices = [at for at, c in enumerate(query) if isinstance(c, Match) and not c.optional and c.where]
    if not choices:
        return None
    at = rng.choice(choices)
    clause = query[at]
    assert isinstance(clause, Match)
    carried = bound(query, at)[0] & (read_after(query, at) | names_in(clause.where))
    return query[:at] + (Match(clause.paths), with_carrying(carried, clause.where)) + query[at + 1:]


def with_distinct(query: Query, rng: random.Random) -> Query | None:
    """`WITH DISTINCT` between clauses, where nothing after it sees a repeated row."""
    choices = [at for at in insert_points(query) if duplicates_unseen_after(query, at)
               and bound(query, at)[0] & read_after(query, at)]
    if not choices:
        return None
    at = rng.choice(choices)
    return query[:at + 1] + (with_carrying(bound(query, at)[0] & read_after(query, at), distinct=True),) + \
        query[at + 1:]


def lead(unwound: bool) -> Rewrite:
    """A parameter bound first (`WITH $id AS id` or `UNWIND [$id] AS id`) and read through that name."""
    def rewrite(query: Query, rng: random.Random) -> Query | None:
        params = sorted({name for text in strings(query) for name in re.findall(r"\$(\w+)", text)})
        if not params:
            return None
        param = rng.choice(params)
        var = fresh(query, param)
        first: Clause = Unwind(f"[${param}]", var) if unwound else Project(((f"${param}", var),))
        body = substitute(query, "$" + param, var)
        last_read = max(at for at, clause in enumerate(body) if var in names_in(clause))
        body = tuple(dataclasses.replace(clause, items=clause.items + ((var, var),))
                     if isinstance(clause, Project) and not clause.is_return and at <= last_read else clause
                     for at, clause in enumerate(body))
        return (first,) + body
    return rewrite


def anti_optional(query: Query, rng: random.Random) -> Query | None:
    """`WHERE NOT (p)<-[:R]-()` written `OPTIONAL MATCH (p)<-[r:R]-(f) WITH ... WHERE r IS NULL` (or f, where
    the pattern leaves that node unnamed)."""
    choices = [(at, n, pred) for at, clause in enumerate(query) if isinstance(clause, Match) and not clause.optional
               for n, pred in enumerate(clause.where) if isinstance(pred, NoPattern)]
    if not choices:
        return None
    at, n, denied = rng.choice(choices)
    clause = query[at]
    assert isinstance(clause, Match) and isinstance(denied, NoPattern)
    unnamed: list[int | None] = [k for k, node in enumerate(denied.path.nodes) if node.var is None]
    named = rng.choice([None] + unnamed)
    nodes, rels = denied.path.nodes, denied.path.rels
    if named is None:
        rel = fresh(query, "r")
        rels = (dataclasses.replace(rels[0], var=rel),) + rels[1:]
    else:
        rel = fresh(query, "f")
        nodes = nodes[:named] + (dataclasses.replace(nodes[named], var=rel),) + nodes[named + 1:]
    path = Path(nodes, rels)
    kept = Match(clause.paths, clause.where[:n] + clause.where[n + 1:])
    carried = bound(query, at)[0] & read_after(query, at)
    if not carried:
        return None
    return query[:at] + (kept, Match((path,), optional=True),
                         with_carrying(carried | {rel}, (Cmp("IS", rel, "NULL"),))) + query[at + 1:]


def project_items(query: Query) -> list[tuple[int, int, str]]:
    """(clause, the item's place, its expression) of every WITH and RETURN item."""
    return [(at, n, expr) for at, clause in enumerate(query) if isinstance(clause, Project)
            for n, (expr, _) in enumerate(clause.items)]


def replace_item(query: Query, at: int, n: int, expr: str) -> Query:
    clause = query[at]
    assert isinstance(clause, Project)
    items = clause.items[:n] + ((expr, clause.items[n][1]),) + clause.items[n + 1:]
    return query[:at] + (dataclasses.replace(clause, items=items),) + query[at + 1:]


def count_var(query: Query, rng: random.Random) -> Query | None:
    """`count(*)` and `count(v)` traded, v a variable every row has."""
    choices = []
    for at, n, expr in project_items(query):
        never_null = bound(query, at - 1)[1] if at else set()
        if expr == "count(*)":
            choices += [(at, n, f"count({var})") for var in sorted(never_null)]
        elif expr.startswith("count(@") and expr[6:-1] in never_null:
            choices.append((at, n, "count(*)"))
    if not choices:
        return None
    at, n, expr = rng.choice(choices)
    return replace_item(query, at, n, expr)


def size_of_collect(query: Query, rng: random.Random) -> Query | None:
    """`count(x)` written `size(collect(x))`, DISTINCT or not (both leave nulls out)."""
    choices = [(at, n, expr) for at, n, expr in project_items(query)
               if expr.startswith("count(") and expr != "count(*)"]
    if not choices:
        return None
    at, n, expr = rng.choice(choices)
    return replace_item(query, at, n, f"size(collect({expr[6:-1]}))")


def order_collect(query: Query, rng: random.Random) -> Query | None:
    """`RETURN ... ORDER BY k LIMIT n` written as the ordered rows collected, sliced and unwound."""
    last = query[-1]
    if not (isinstance(last, Project) and last.order and last.limit is not None and not last.distinct):
        return None
    row, top = fresh(query, "row"), fresh(query, "top")
    skip = last.skip or 0
    ordered = Project(last.items, where=last.where, order=last.order)
    collected = Project(((f"collect([{', '.join(alias for _, alias in last.items)}])[{skip}..{skip + last.limit}]",
                          top),))
    returned = Project(tuple((f"{row}[{n}]", alias) for n, (_, alias) in enumerate(last.items)), is_return=True)
    return query[:-1] + (ordered, collected, Unwind(top, row), returned)


def aggregate_in_with(query: Query, rng: random.Random) -> Query | None:
    """`RETURN k, count(x) AS n ORDER BY ...` written `WITH k, count(x) AS n RETURN k, n ORDER BY ...`."""
    last = query[-1]
    if not (isinstance(last, Project) and aggregates(last) and not last.distinct):
        return None
    aggregated = Project(last.items)
    returned = dataclasses.replace(last, items=tuple((alias, alias) for _, alias in last.items))
    return query[:-1] + (aggregated, returned)


def distinct_as_grouping(query: Query, rng: random.Random) -> Query | None:
    """`RETURN DISTINCT a, b` written as a grouping on a and b that counts and then drops the count."""
    last = query[-1]
    if not (isinstance(last, Project) and last.is_return and last.distinct and not aggregates(last)):
        return None
    grouped = Project(last.items + (("count(*)", fresh(query, "c")),))
    returned = dataclasses.replace(last, items=tuple((alias, alias) for _, alias in last.items), distinct=False)
    return query[:-1] + (grouped, returned)


def collect_unwind(query: Query, rng: random.Random) -> Query | None:
    """The one variable read after a clause collected into a list and unwound again, where every row has it (a
    null would be left out of the list)."""
    choices = [(at, var) for at in insert_points(query)
               for var in [bound(query, at)[0] & read_after(query, at)] if len(var) == 1 and var <= bound(query, at)[1]]
    if not choices:
        return None
    at, (var,) = rng.choice(choices)
    listed, new = fresh(query, var[1:] + "s"), fresh(query, var[1:])
    return query[:at + 1] + (Project(((f"collect({var})", listed),)), Unwind(listed, new)) + \
        substitute(query[at + 1:], var, new)


def case_count(query: Query, rng: random.Random) -> Query | None:
    """`MATCH ... WHERE c RETURN count(*)` written `MATCH ... RETURN sum(CASE WHEN c THEN 1 ELSE 0 END)`."""
    if len(query) < 2:
        return None
    last, before = query[-1], query[-2]
    if not (isinstance(last, Project) and isinstance(before, Match) and not before.optional and before.where
            and len(last.items) == 1 and not last.distinct):
        return None
    expr = last.items[0][0]
    never_null = bound(query, len(query) - 2)[1]
    if not (expr == "count(*)" or expr.startswith("count(@") and expr[6:-1] in never_null):
        return None
    n = rng.randrange(len(before.where))
    kept = Match(before.paths, before.where[:n] + before.where[n + 1:])
    counted = f"sum(CASE WHEN {render_pred(before.where[n])} THEN 1 ELSE 0 END)"
    return query[:-2] + (kept, dataclasses.replace(last, items=((counted, last.items[0][1]),)))


def degree_comprehension(query: Query, rng: random.Random) -> Query | None:
    """`OPTIONAL MATCH (p)<-[:R]-(f) RETURN p, count(f)` written `RETURN p, size([(p)<-[:R]-(f) | f])`, where
    the count is the only aggregate and its group is one row before the OPTIONAL MATCH: no relationship was
    matched before it, and every node variable (a parameter bound first is one value) is a grouping key, or its
    id() is."""
    for at, clause in enumerate(query[:-1]):
        if not (isinstance(clause, Match) and clause.optional and not clause.where and len(clause.paths) == 1
                and len(clause.paths[0].rels) == 1):
            continue
        path = clause.paths[0]
        if any(isinstance(c, Match) and rel_types(c.paths) for c in query[:at]):
            continue
        constants = {c.alias if isinstance(c, Unwind) else c.items[0][1] for c in query[:at]
                     if isinstance(c, Unwind) and c.items.startswith("[$")
                     or isinstance(c, Project) and len(c.items) == 1 and c.items[0][0].startswith("$")}
        if any(isinstance(c, Project) and not (len(c.items) == 1 and c.items[0][1] in constants) for c in query[:at]):
            continue
        live = bound(query, at - 1)[0]
        ends = [node.var for node in (path.nodes[0], path.nodes[-1])]
        new = [var for var in ends if var not in live]
        if len(new) != 1 or new[0] is None or path.rels[0].var in read_after(query, at):
            continue
        counted = f"count({new[0]})"
        following = query[at + 1]
        if not isinstance(following, Project) or new[0] in names_in(query[at + 2:]):
            continue
        uses = [n for n, (expr, _) in enumerate(following.items) if new[0] in names_in(expr)]
        keys = {expr for expr, _ in following.items if not AGGREGATE.search(expr)}
        if (len(uses) != 1 or following.items[uses[0]][0] != counted or len(aggregates(following)) != 1
                or any(var not in keys and f"id({var})" not in keys for var in live - constants)):
            continue
        degree = f"size([{render_path(path)} | {new[0]}])"
        return query[:at] + replace_item((following,), 0, uses[0], degree) + query[at + 2:]
    return None


def self_join(by_id: bool) -> Rewrite:
    """A node read on through a second variable found by `MATCH (p0) WHERE p0 = p` (or `id(p0) = id(p)`)."""
    def rewrite(query: Query, rng: random.Random) -> Query | None:
        choices = [(at, var) for at in insert_points(query) for var in sorted(bound(query, at)[1] & read_after(
            query, at)) if any(var == node.var for c in query[:at + 1] if isinstance(c, Match)
                               for path in c.paths for node in path.nodes)]
        if not choices:
            return None
        at, var = rng.choice(choices)
        new = fresh(query, var[1:])
        joined = Cmp("=", f"id({new})", f"id({var})") if by_id else Cmp("=", new, var)
        return query[:at + 1] + (Match((Path((Node(new),), ()),), (joined,)),) + substitute(query[at + 1:], var, new)
    return rewrite


REWRITES: dict[str, Rewrite] = {
    # applied in this order when drawn together, so that one can rewrite what another wrote
    "props to WHERE": lambda q, rng: move_from_node(q, rng, "props"),
    "label to WHERE": lambda q, rng: move_from_node(q, rng, "labels"),
    "comparison turned": flip,
    "IN [e] for = e": eq_to_in,
    "any() for IN": any_for_in,
    "NOT NOT on =, IN or a label": not_not_lookup,
    "NOT NOT on another test": not_not_other,
    "exists written otherwise": exists_style,
    "anti-join as size() = 0": size_zero,
    "IS NOT NULL added": not_null_added,
    "pattern reversed": reverse,
    "one step as *1..1": one_step_as_range,
    "two steps as *2": two_steps_as_range,
    "MATCH split": split_match,
    "MATCH clauses joined": merge_match,
    "anti-join as OPTIONAL MATCH": anti_optional,
    "count(v) for count(*)": count_var,
    "size(collect()) for count()": size_of_collect,
    "aggregation in WITH": aggregate_in_with,
    "sum(CASE) for count with WHERE": case_count,
    "degree as comprehension": degree_comprehension,
    "ORDER BY LIMIT as collect slice": order_collect,
    "WITH carrying WHERE": with_where,
    "WITH DISTINCT": with_distinct,
    "DISTINCT as grouping": distinct_as_grouping,
    "collect then UNWIND": collect_unwind,
    "renaming WITH": rename_with,
    "node self-join": self_join(by_id=False),
    "id() self-join": self_join(by_id=True),
    "led by WITH $p": lead(unwound=False),
    "led by UNWIND [$p]": lead(unwound=True),
}


ID_JOIN_REWRITTEN = "id() self-join written otherwise"


def id_join_as_written(query: Query) -> bool:
    """Whether an id() self-join stands as the rewrite wrote it: `MATCH (p1) WHERE id(p1) = id(p)`."""
    return any(isinstance(clause, Match) and len(clause.paths) == 1 and not clause.paths[0].rels
               and not clause.paths[0].nodes[0].labels and not clause.paths[0].nodes[0].props
               and any(isinstance(pred, Cmp) and pred.op == "=" and pred.left == f"id({clause.paths[0].nodes[0].var})"
                       and pred.right.startswith("id(") for pred in clause.where)
               for clause in query)


def spell(query: Query, seed: str, kinds: list[str], wanted: int) -> tuple[Query, tuple[str, ...]]:
    """query with up to wanted of kinds applied, tried in the order given, each drawing from one generator. Where
    a later rewrite changed the equality of an id() self-join (turned it, moved it, wrapped it), the spelling is
    of one more kind, ID_JOIN_REWRITTEN."""
    rng = random.Random(seed)
    applied: list[str] = []
    for kind in kinds:
        rewritten = REWRITES[kind](query, rng)
        if rewritten is not None and render(rewritten) != render(query):
            query = rewritten
            applied.append(kind)
            if len(applied) == wanted:
                break
    if "id() self-join" in applied and not id_join_as_written(query):
        applied.append(ID_JOIN_REWRITTEN)
    return query, tuple(applied)
