"""Generated values: whatever nesting of the accepted types a program passes comes back as it went in (maps with
their keys sorted), and a tuple anywhere inside is refused as a whole."""

from typing import Any

from hypothesis import given, settings
from hypothesis import strategies as st

import quillmere

TEXT = st.text(st.characters(blacklist_categories=("Cs",)), max_size=8)
SCALARS = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**63 - 1)
    | st.floats(allow_nan=False)
    | TEXT
)
VALUES = st.recursive(
    SCALARS, lambda inner: st.lists(inner, max_size=4) | st.dictionaries(TEXT, inner, max_size=4), max_leaves=20
)


def same(a: Any, b: Any) -> bool:
    """Equality that also tells bool from int and checks that map keys come back sorted."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(b) == sorted(a, key=lambda k: k.encode()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return bool(a == b)


@settings(max_examples=150, deadline=None)
@given(VALUES)
def test_values_round_trip(value: Any) -> None:
    database = quillmere.Database.open_memory()
    [row] = database.query("RETURN $v AS v", {"v": value})
    assert same(value, row["v"])


@settings(max_examples=50, deadline=None)
@given(st.lists(VALUES, max_size=3), st.integers(min_value=0, max_value=3))
def test_a_tuple_anywhere_is_refused(items: list[Any], at: int) -> None:
    database = quillmere.Database.open_memory()
    nested = [*items[:at], {"deep": [(1, 2)]}, *items[at:]]
    try:
        database.query("RETURN $v AS v", {"v": nested})
    except ValueError as exc:
        assert str(exc) == "unsupported property type: tuple"
    else:
        raise AssertionError("a tuple was accepted")
