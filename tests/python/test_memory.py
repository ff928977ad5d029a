"""Running out of memory: the statement raises MemoryError, and the process and the database stay usable. Each
case runs in a fresh interpreter under an address-space limit, so that the exhaustion is the first failure of
the process and of its thread."""

import resource
import subprocess
import sys
import textwrap

import pytest

LIMIT = 4 * 1024**3

# Every UNWIND of the collected list multiplies the rows by a thousand.
EXHAUSTING = (
    "UNWIND range(1, 1000) AS a WITH collect(a) AS l "
    "UNWIND l AS x UNWIND l AS y UNWIND l AS z UNWIND l AS w RETURN x, y, z, w"
)

BODY = f"""
import quillmere
db = quillmere.Database.open_memory()
db.execute("CREATE (:N {{v: 1}})")
for _ in range(2):
    try:
        db.query({EXHAUSTING!r})
    except MemoryError:
        print("MemoryError")
print(db.query("MATCH (n:N) RETURN n.v AS v"))
"""

ON_A_THREAD = "import threading\ndef body():\n" + textwrap.indent(BODY, "    ") + (
    "\nthread = threading.Thread(target=body)\nthread.start()\nthread.join()\n"
)


def limit_address_space() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


@pytest.mark.parametrize("script", [BODY, ON_A_THREAD], ids=["main thread", "new thread"])
def test_exhausted_memory_raises_memory_error_and_the_database_goes_on(script: str) -> None:
    done = subprocess.run(
        [sys.executable, "-c", script],
        preexec_fn=limit_address_space,
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == ["MemoryError", "MemoryError", "[{'v': 1}]"]
