"""The README's Python examples, run as written, in order, in one namespace, in a fresh folder; what they print
is compared with the comments beside their print calls."""

import contextlib
import io
import os
import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"


def python_blocks() -> list[str]:
    return re.findall(r"^```python\n(.*?)^```", README.read_text(encoding="utf-8"), re.S | re.M)


def printed_comments(block: str) -> list[str]:
    """The comment after each print call: what that call prints."""
    return [match.group(1) for match in re.finditer(r"print\(.*#\s*(.+)$", block, re.M)]


def test_the_examples_run_in_order_on_a_fresh_file(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    blocks = python_blocks()
    assert len(blocks) >= 2
    monkeypatch.chdir(tmp_path)
    namespace: dict[str, object] = {"__name__": "readme"}
    for number, block in enumerate(blocks):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(block, f"README block {number}", "exec"), namespace)
        assert out.getvalue().splitlines() == printed_comments(block), f"README block {number}"
    assert os.listdir(tmp_path) != []  # the examples wrote a file here
