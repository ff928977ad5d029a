"""Values across the boundary: parameters into the engine and back out, the refusals of types the engine has
no value for, the nesting bound, and host code run during the conversion."""

import math
from typing import Any

import pytest

import quillmere
from conftest import node_count


class Indexable:
    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class MyInt(int):
    pass


class MyFloat(float):
    pass


class MyStr(str):
    pass


class MyList(list):  # type: ignore[type-arg]
    pass


class MyDict(dict):  # type: ignore[type-arg]
    pass


def nested_list(depth: int) -> Any:
    value: Any = 1
    for _ in range(depth):
        value = [value]
    return value


def nested_dict(depth: int) -> Any:
    value: Any = 1
    for _ in range(depth):
        value = {"k": value}
    return value


@pytest.mark.parametrize(
    ("given", "returned", "kind"),
    [
        (None, None, type(None)),
        (True, True, bool),
        (False, False, bool),
        (1, 1, int),
        (-(2**63), -(2**63), int),
        (2**63 - 1, 2**63 - 1, int),
        (MyInt(7), 7, int),
        (Indexable(9), 9, int),
        (1.0, 1.0, float),
        (MyFloat(2.5), 2.5, float),
        (float("inf"), float("inf"), float),
        ("", "", str),
        ("héllo \U0001f600", "héllo \U0001f600", str),
        (MyStr("s"), "s", str),
        ([1, "a", None, [True]], [1, "a", None, [True]], list),
        (MyList([1, 2]), [1, 2], list),
        ({"b": 1, "a": {"d": 2, "c": 3}}, {"a": {"c": 3, "d": 2}, "b": 1}, dict),
        (MyDict(x=1), {"x": 1}, dict),
    ],
)
def test_round_trips(db: quillmere.Database, given: Any, returned: Any, kind: type) -> None:
    [row] = db.query("RETURN $v AS v", {"v": given})
    assert type(row["v"]) is kind
    assert row["v"] == returned


def depth_of(value: Any) -> int:
    """Containers nested inside each other along the first item or value, walked without recursion."""
    depth = 0
    while isinstance(value, (list, dict)):
        depth += 1
        value = value[0] if isinstance(value, list) else value["k"]
    assert value == 1
    return depth


@pytest.mark.parametrize("make", [nested_list, nested_dict])
def test_nesting_up_to_the_bound_round_trips(db: quillmere.Database, make: Any) -> None:
    [row] = db.query("RETURN $v AS v", {"v": make(1024)})
    assert depth_of(row["v"]) == 1024


def test_map_keys_come_back_sorted_and_nan_survives(db: quillmere.Database) -> None:
    [row] = db.query("RETURN $m AS m, $n AS n", {"m": {"zeta": 1, "alpha": 2, "mid": {"y": 1, "x": 2}}, "n": math.nan})
    assert list(row["m"]) == ["alpha", "mid", "zeta"]
    assert list(row["m"]["mid"]) == ["x", "y"]
    assert math.isnan(row["n"])


# An operator given null gives null, a list operand of `+` included; a null inside a list is a value like any other.
@pytest.mark.parametrize(
    ("expression", "want"),
    [
        ("[1] + null", None),
        ("null + [1]", None),
        ("$l + $n", None),
        ("$n + $l", None),
        ("[1] + [null]", [1, None]),
        ("$l + [$n]", [1, None]),
    ],
)
def test_null_operand_of_list_addition(db: quillmere.Database, expression: str, want: Any) -> None:
    assert db.query(f"RETURN {expression} AS v", {"l": [1], "n": None}) == [{"v": want}]


# The two float zeros are one value wherever values are told apart for DISTINCT, grouping and UNION, as `=` says;
# the value shown is the first one seen, sign included (repr tells -0.0 from 0.0).
@pytest.mark.parametrize(
    ("query", "want"),
    [
        ("RETURN $z = $p AS v", "[{'v': True}]"),
        ("UNWIND $xs AS x RETURN DISTINCT x AS v", "[{'v': -0.0}, {'v': 1.0}]"),
        ("UNWIND $xs AS x RETURN x AS v, count(*) AS c", "[{'v': -0.0, 'c': 2}, {'v': 1.0, 'c': 1}]"),
        ("UNWIND $xs AS x RETURN count(DISTINCT x) AS v", "[{'v': 2}]"),
        ("UNWIND $xs AS x RETURN collect(DISTINCT x) AS v", "[{'v': [-0.0, 1.0]}]"),
        ("UNWIND $xs AS x RETURN DISTINCT [x] AS v", "[{'v': [-0.0]}, {'v': [1.0]}]"),
        ("RETURN $p AS v UNION RETURN $z AS v", "[{'v': 0.0}]"),
        ("RETURN {a: $z} AS v UNION RETURN {a: $p} AS v", "[{'v': {'a': -0.0}}]"),
    ],
)
def test_zero_is_one_value_whatever_its_sign(db: quillmere.Database, query: str, want: str) -> None:
    rows = db.query(query, {"xs": [-0.0, 1.0, 0.0], "z": -0.0, "p": 0.0})
    assert repr(rows) == want


def test_columns_keep_their_order(db: quillmere.Database) -> None:
    [row] = db.query("RETURN 1 AS b, 2 AS a, 3 AS c")
    assert list(row) == ["b", "a", "c"]


def self_containing_list() -> list[Any]:
    value: list[Any] = []
    value.append(value)
    return value


INT_OUT_OF_RANGE = (
    "integer out of range: a value must fit in a signed 64-bit integer (-9223372036854775808 to 9223372036854775807)"
)


def self_containing_dict() -> dict[str, Any]:
    value: dict[str, Any] = {}
    value["me"] = value
    return value


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (2**63, ValueError, INT_OUT_OF_RANGE),
        (-(2**63) - 1, ValueError, INT_OUT_OF_RANGE),
        ([1, {"deep": [2**200]}], ValueError, INT_OUT_OF_RANGE),
        ((1, 2), ValueError, "unsupported property type: tuple"),
        ({1, 2}, ValueError, "unsupported property type: set"),
        (b"x", ValueError, "unsupported property type: bytes"),
        (1j, ValueError, "unsupported property type: complex"),
        ([1, [2, (3,)]], ValueError, "unsupported property type: tuple"),
        ({1: "a"}, TypeError, "'int' object is not an instance of 'str'"),
        ({"ok": {None: 1}}, TypeError, "'NoneType' object is not an instance of 'str'"),
        (nested_list(1025), ValueError, "parameter nesting is deeper than 1024 levels"),
        (nested_dict(1025), ValueError, "parameter nesting is deeper than 1024 levels"),
        (self_containing_list(), ValueError, "parameter nesting is deeper than 1024 levels"),
        (self_containing_dict(), ValueError, "parameter nesting is deeper than 1024 levels"),
    ],
)
def test_refused_parameters_change_nothing(db: quillmere.Database, value: Any, error: type, message: str) -> None:
    for method in (db.query, db.execute):
        with pytest.raises(error) as info:
            method("CREATE (:Marker)", {"v": value})
        assert str(info.value) == message
    assert node_count(db) == 0


def test_a_lone_surrogate_raises_the_host_encoding_error(db: quillmere.Database) -> None:
    with pytest.raises(UnicodeEncodeError):
        db.query("RETURN $v AS v", {"v": "\ud800"})
    with pytest.raises(UnicodeEncodeError):
        db.query("RETURN $v AS v", {"\udfff": 1})
    with pytest.raises(UnicodeEncodeError):
        db.query("RETURN '\ud800' AS v")


def test_host_code_run_by_the_conversion_cannot_reenter_or_resize(db: quillmere.Database) -> None:
    class Reenters:
        def __index__(self) -> int:
            db.query("RETURN 1 AS one")
            return 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        db.query("RETURN $v AS v", {"v": Reenters()})

    params: dict[str, Any] = {}

    class Grows:
        def __index__(self) -> int:
            params["extra"] = 1
            return 1

    params["v"] = Grows()
    params["w"] = 2
    with pytest.raises(BaseException) as info:
        db.query("RETURN $v AS v", params)
    assert not isinstance(info.value, Exception)
    assert type(info.value).__name__ == "InternalFault"
    assert str(info.value) == "dictionary changed size during iteration"
    # The object was given back on every exit.
    assert db.query("RETURN 1 AS one") == [{"one": 1}]


def test_missing_and_unresolved_parameters(db: quillmere.Database) -> None:
    with pytest.raises(quillmere.ParseError) as unresolved:
        db.query("RETURN $p AS p")
    assert "unresolved parameter: $p" in str(unresolved.value)
    assert '\n  hint: pass `p` with the query\'s parameters, as in `db.query(text, {"p": ...})`' in str(unresolved.value)
    with pytest.raises(quillmere.ParseError) as missing:
        db.query("RETURN $p AS p", {})
    assert "missing parameter: $p" in str(missing.value)
    with pytest.raises(quillmere.ParseError, match=r"unresolved parameter: \$p"):
        db.query("RETURN $p AS p", params=None)
