#!/usr/bin/python3
# Runs the Dask example of docs/support.md as it stands, over a made-up fleet with a damaged
# report among it, and checks its jsonl against one --files-from run over the whole sorted list.
# Arguments: docs/support.md, the quorvel-support program, quorvel_fleet_maker.
import os
import subprocess
import sys
import tempfile

docs, program, maker = sys.argv[1:4]


# The indented block right after the comment that names this file.
def example():
    lines = open(docs, encoding="utf-8").read().split("\n")
    start = next(i for i, line in enumerate(lines) if "support/tests/dask_example.py" in line) + 1
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip() + "\n"


with tempfile.TemporaryDirectory() as work:
    reports = os.path.join(work, "reports")
    os.makedirs(os.path.join(reports, "site2"))
    subprocess.run([maker, reports, "300", "0"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([maker, os.path.join(reports, "site2"), "57", "0"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(reports, "quorvel_WS-99999_2024-10-1_0905.txt"), "wb") as damaged:
        damaged.write(b"quorvel 5\nnot a report\n")
    with open(os.path.join(work, "shards.py"), "w", encoding="utf-8") as script:
        script.write(example())
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(program)) + os.pathsep + os.environ.get("PATH", ""))
    subprocess.run(["/usr/bin/python3", "shards.py"], cwd=work, env=env, check=True, timeout=600)
    sharded = open(os.path.join(work, "fleet.jsonl"), "rb").read()

    listed = subprocess.run(["find", "reports", "-name", "*.txt", "-print0"], cwd=work, capture_output=True, check=True)
    paths = sorted(listed.stdout.split(b"\0")[:-1])
    with open(os.path.join(work, "list"), "wb") as out:
        out.write(b"".join(path + b"\0" for path in paths))
    whole = subprocess.run([program, "summary", "--format", "jsonl", "--files-from", "list", "--null"], cwd=work,
                           capture_output=True, timeout=600)
    assert whole.returncode == 1, whole.stderr  # the damaged report
    rows = whole.stdout.count(b"\n")
    assert rows == 357, rows
    if sharded != whole.stdout:
        sys.exit("the shards' rows (%d lines) differ from one run's (%d)" % (sharded.count(b"\n"), rows))
    print(f"{rows} rows, the same from Dask's shards as from one run")
