"""The rows the batch calls and the index builds store, table by table: a fixed graph loaded through them (indexes
made before and after the nodes, every kind of full-text index, relationships in several calls and transactions,
a refused call among them) must leave every table of the file with exactly the rows recorded here. The digests
were taken from the rows these calls stored before their loops were rewritten for speed, so any change to what
is stored (an order, an encoding, a full-text segment) shows as the table whose digest moved."""

import hashlib
import sqlite3
from pathlib import Path
from typing import Any

import pytest

import quillmere


def person(number: int) -> dict[str, Any]:
    """A person whose properties vary with the number: some have no name or a name that is no text, some a
    null (left out), lists, floats, booleans and text outside ASCII."""
    row: dict[str, Any] = {"id": number, "city": number % 7, "score": number / 8, "active": number % 3 == 0}
    if number % 11 != 5:
        row["name"] = f"Näme {number} {'lorem ipsum dolor'[number % 9 :]}" if number % 13 else number
    if number % 4 == 1:
        row["tags"] = ["a", str(number), "ζ"]
    if number % 6 == 2:
        row["nested"] = [[number, 1.5], [], ["x"]]
    if number % 5 == 3:
        row["gone"] = None
    if number % 3 == 1:
        row["bio"] = f"writes about topic {number % 4} and more"
    if number % 5 != 1:
        row["title"] = f"title {number % 6}" if number % 7 else ["not", "text"]
    return row


def load(database: quillmere.Database) -> None:
    with database.begin_write() as tx:
        tx.execute("CREATE (:Person {id: -1, name: 'Before Batch'}), (:City {name: 'Nowhere'})")
        tx.create_index("Person", "id")
        tx.create_fulltext_index("Person", "name")
        assert tx.batch_create_nodes("Person", [person(number) for number in range(150)]) == list(range(3, 153))
        cities = tx.batch_create_nodes("City", [{"name": f"City {n}", "motto": f"motto of city {n}"} for n in range(9)])
        assert cities == list(range(153, 162))
        tx.create_index("City", "name")
        tx.create_composite_index("Person", ["city", "id"])
        tx.create_fulltext_index_ci("City", "name")
        tx.create_fulltext_index_word_multi("Person", ["bio", "title"])
        tx.create_fulltext_index_word("City", "motto")
    with database.begin_write() as tx:
        assert tx.batch_create_nodes("Person", [person(number) for number in range(150, 230)]) == list(range(162, 242))
        edges: list[tuple[Any, ...]] = []
        for number in range(400):
            src = 3 + (number * 37) % 239
            dst = 3 + (number * 101 + 7) % 239
            if number % 5 == 0:
                edges.append((src, dst))
            elif number % 5 == 1:
                edges.append((src, src, {"since": 2000 + number, "w": number / 3}))
            else:
                edges.append((src, dst, {"since": 2000 + number, "note": f"n{number}", "gone": None, "l": [1, 2]}))
        edges.append((5, 6, {"since": 1}))
        edges.append((5, 6, {"since": 1}))
        tx.batch_create_edges("KNOWS", edges[:250])
        tx.batch_create_edges("KNOWS", edges[250:])
        with pytest.raises(quillmere.NodeNotFoundError):
            tx.batch_create_edges("KNOWS", [(3, 4), (3, 10_000)])
        tx.batch_create_edges("LIVES_IN", [(3 + number, 153 + number % 9) for number in range(239)])
    with database.begin_write() as tx:
        tx.batch_create_edges("KNOWS", [(1, 3 + number, {"late": True}) for number in range(0, 239, 3)])
        tx.batch_create_edges("VISITED", [(153 + number % 9, 3 + number) for number in range(100)])


def table_digests(path: Path) -> dict[str, str]:
    """sha256 of each table's rows (in the order its primary key or rowid keeps them, rowid included) and of the
    schema; virtual tables are left to their shadow tables, which hold what they store."""
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        schema = connection.execute("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name").fetchall()
        digests = {"sqlite_master": hashlib.sha256(repr(schema).encode()).hexdigest()}
        for kind, name, _, sql in schema:
            if kind != "table" or (sql or "").upper().startswith("CREATE VIRTUAL"):
                continue
            has_rowid = "WITHOUT ROWID" not in (sql or "").upper()
            select = f'SELECT {"rowid, " if has_rowid else ""}* FROM "{name}"'
            rows = connection.execute(select).fetchall()
            digests[name] = hashlib.sha256(repr(rows).encode()).hexdigest()
        return digests
    finally:
        connection.close()


EXPECTED: dict[str, str] = {
    "adj_in": "61b48bcdba7c9f8990f248b79692ff02aa6d0ae5c7cc4da0d9ca4a3bcfa82413",
    "adj_out": "f1e66deb8ce610af1c75d440237944900f78722119e43314db03fae3f3919c89",
    "edge_props": "1f64fa9edc7cba66b0276ed1be94b8407cd831d328b1bfd2c3995de7b497457a",
    "metadata": "9efe212e9058e706d78cee33e8a29da11a555b00f944187c4b37699fc8535c44",
    "node_fts$City$motto_config": "ada92526309f86a3a9ffe14c12a523763133e33caef1f59c210553e4cb604c81",
    "node_fts$City$motto_content": "6ce2140b83663445f9eed5b674f4d477803d584140069d17950d2b04ea5f49c4",
    "node_fts$City$motto_data": "9d6efe5dadf1d0e87bf440472e8048dc9c4df46bbd197146a1e60a35f450aefd",
    "node_fts$City$motto_docsize": "b81b9bd45a07a58cc05657c77935522bfe36e7717aa767db9eb87d734d939718",
    "node_fts$City$motto_idx": "ec7267b62bac480da5cb2a82fe29294bee6feee493c78788f882619ced7a72ef",
    "node_fts$City$name_config": "ada92526309f86a3a9ffe14c12a523763133e33caef1f59c210553e4cb604c81",
    "node_fts$City$name_content": "9bd6754b838d2c6fa6eef02a5325407f4680cba87e95357dfdabcb2e3894a09c",
    "node_fts$City$name_data": "d1a7521064f7fdbdec18d37f573104a6dce539e4ba9d85db62b7f8f5037451f8",
    "node_fts$City$name_docsize": "c5db068197513b5202df391bdc999b084112efc9bb72d9ca606e620fb2f83ff8",
    "node_fts$City$name_idx": "ec7267b62bac480da5cb2a82fe29294bee6feee493c78788f882619ced7a72ef",
    "node_fts$Person$name_config": "ada92526309f86a3a9ffe14c12a523763133e33caef1f59c210553e4cb604c81",
    "node_fts$Person$name_content": "f04c636c315eba5c0db6f104e7d84c4a688bc169063282004e050779d276b63a",
    "node_fts$Person$name_data": "c78eeef33454468203995a660905f0c4cca269c56c263e9c003c3f3931730c00",
    "node_fts$Person$name_docsize": "061d0bd41a327a1c251076d3d6504498739248dc2187de724cbc2f628d774cb5",
    "node_fts$Person$name_idx": "012c3682c21c78544bb820ff521d5b50ff0ef80abff79f863bfff989bcc38803",
    "node_fts_multi_Person_1_config": "ada92526309f86a3a9ffe14c12a523763133e33caef1f59c210553e4cb604c81",
    "node_fts_multi_Person_1_content": "47a374bff3f634be8f2d0817c051aafa20830b54921db40cb61d0f00312a0586",
    "node_fts_multi_Person_1_data": "4436f2070876303e4034f93e1a206ec752b6701ef2690d02c1c6ad60182a2517",
    "node_fts_multi_Person_1_docsize": "c98d8cf9401b7155f0e673e9fed3d7d33740479c8ffc68abf17205fa0fc6f52e",
    "node_fts_multi_Person_1_idx": "1672a0bc9f37cda4e843b367cc69e67fd59ee77fe3cf81a68741af4b3d693e8d",
    "node_idx$City$name": "fcf23525816257960a05ab27823f76b9954ad03f7cbb4586e288b9009bcfb08e",
    "node_idx$Person$city$id": "9f56c5d81b4a9942c77d611f82799e0dd1a8d87fcda85c8b94e2728ca0b7c4d5",
    "node_idx$Person$id": "26f2bcc5153a337ace4ea9eaddbc3ce9bb79903ee5ba331041963a3359973f5b",
    "nodes": "828ad7beead70bdee0116798540604c37bf32640d39bbda95b11a836505cbe9d",
    "sqlite_master": "31f151c92e854e0e12a4bc5cbad32aa0f37d7a6966d4294b111a3c8ad630e448",
}


def test_batch_calls_and_index_builds_store_the_recorded_rows(tmp_path: Path) -> None:
    path = tmp_path / "graph.db"
    database = quillmere.Database(str(path))
    load(database)
    database.close()
    assert table_digests(path) == EXPECTED
