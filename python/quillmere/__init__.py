"""quillmere: an embedded property-graph database queried in a subset of Cypher.

Open a file with ``Database(path)`` or a private in-memory database with ``Database.open_memory()``; ``query``
runs a read-only statement, ``execute`` one that may write, and both return rows as lists of dicts.
"""

from importlib.metadata import version as _distribution_version

from quillmere._quillmere import (
    Database,
    NodeNotFoundError,
    ParseError,
    QuillbaseError,
    ReadTransaction,
    StorageError,
    WriteTransaction,
)

__all__ = [
    "Database",
    "ReadTransaction",
    "WriteTransaction",
    "QuillbaseError",
    "ParseError",
    "StorageError",
    "NodeNotFoundError",
]

# The version written in pyproject.toml, as the installed distribution records it.
__version__ = _distribution_version("quillmere")
