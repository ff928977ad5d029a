"""What the import gives: the seven names, the exception hierarchy, and classes that are final and, for the
transaction classes, not callable."""

import tomllib
from pathlib import Path

import pytest

import quillmere
import quillmere._quillmere as native

SEVEN = {
    "Database",
    "ReadTransaction",
    "WriteTransaction",
    "QuillbaseError",
    "ParseError",
    "StorageError",
    "NodeNotFoundError",
}


def test_package_and_module_hold_the_seven_names_only() -> None:
    assert set(quillmere.__all__) == SEVEN
    assert len(quillmere.__all__) == len(SEVEN)
    public = {name for name in dir(native) if not name.startswith("_")}
    assert public == SEVEN
    for name in SEVEN:
        assert getattr(quillmere, name) is getattr(native, name)
    assert not [name for name in public if callable(getattr(native, name)) and not isinstance(getattr(native, name), type)]
    assert native.__doc__ == "Python module definition."


def test_version_is_the_one_pyproject_gives() -> None:
    pyproject = Path(__file__).resolve().parents[2] / "pyproject.toml"
    with pyproject.open("rb") as f:
        written = tomllib.load(f)["project"]["version"]
    assert quillmere.__version__ == written


@pytest.mark.parametrize(
    ("cls", "base"),
    [
        (quillmere.QuillbaseError, Exception),
        (quillmere.ParseError, quillmere.QuillbaseError),
        (quillmere.StorageError, quillmere.QuillbaseError),
        (quillmere.NodeNotFoundError, quillmere.QuillbaseError),
    ],
)
def test_exception_classes(cls: type, base: type) -> None:
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "_quillmere"
    assert cls.__qualname__ == cls.__name__


@pytest.mark.parametrize("cls", [quillmere.Database, quillmere.ReadTransaction, quillmere.WriteTransaction])
def test_classes_are_final(cls: type) -> None:
    assert cls.__name__ == cls.__qualname__ and "." not in cls.__name__
    assert cls.__module__ == "_quillmere"
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", [quillmere.ReadTransaction, quillmere.WriteTransaction])
def test_transaction_classes_cannot_be_called(cls: type) -> None:
    with pytest.raises(TypeError, match=f"cannot create '{cls.__name__}' instances"):
        cls()


def test_database_instances_take_no_new_attributes_or_weak_references(db: quillmere.Database) -> None:
    import weakref

    with pytest.raises(AttributeError):
        db.extra = 1  # type: ignore[attr-defined]
    with pytest.raises(TypeError):
        weakref.ref(db)


def test_reimport_gives_the_same_class_objects() -> None:
    import importlib
    import sys

    before = (native.Database, native.ParseError)
    del sys.modules["quillmere._quillmere"]
    try:
        again = importlib.import_module("quillmere._quillmere")
        assert (again.Database, again.ParseError) == before
    finally:
        sys.modules["quillmere._quillmere"] = native


@pytest.mark.parametrize(
    ("method", "signature"),
    [
        ("query", "($self, cypher, params=None)"),
        ("execute", "($self, cypher, params=None)"),
        ("snapshot_to", "($self, path)"),
        ("close", "($self)"),
        ("__exit__", "($self, _exc_type=None, _exc_val=None, _exc_tb=None)"),
        ("open_memory", "()"),
    ],
)
def test_text_signatures(method: str, signature: str) -> None:
    assert getattr(quillmere.Database, method).__text_signature__ == signature
    assert quillmere.Database.__text_signature__ == (
        "(path, busy_timeout_ms=5000, max_result_rows=100000, max_query_memory_mb=1024)"
    )


def test_import_raises_no_warning() -> None:
    import subprocess
    import sys

    done = subprocess.run(
        [sys.executable, "-W", "error", "-c", "import quillmere; quillmere.Database.open_memory()"],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
