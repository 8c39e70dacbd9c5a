#!/usr/bin/env python3
"""Types the README's workflows as they stand and checks what they print,
so that the documentation cannot rot. A workflow is a ```sh block after a
line `<!-- workflow: NAME -->`; the ```text block right after it is what it
must print. Each runs in a fresh folder holding Good.zip, a damaged copy
Bad.zip and Archive.tar, with tald first on PATH.

    check_workflows.py README TALD_BINARY
"""
import os
import random
import re
import subprocess
import sys
import tempfile


def workflows(readme):
    pattern = re.compile(r"<!-- workflow: (\S+) -->\n```sh\n(.*?)```\n(?:\n```text\n(.*?)```)?",
                         re.S)
    return pattern.findall(open(readme).read())


def fixtures(folder):
    rng = random.Random(11)
    good = rng.randbytes(300_000)
    bad = bytearray(good[:250_000])
    for at in (1_000, 100_000, 200_000):
        bad[at] ^= 0x55
    for name, data in (("Good.zip", good), ("Bad.zip", bytes(bad)),
                       ("Archive.tar", rng.randbytes(200_000))):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    readme, tald = sys.argv[1], os.path.abspath(sys.argv[2])
    found = workflows(readme)
    if not found:
        sys.exit(f"{readme}: no workflows")
    env = dict(os.environ, PATH=os.path.dirname(tald) + os.pathsep + os.environ["PATH"])
    failed = 0
    for name, script, expected in found:
        with tempfile.TemporaryDirectory() as folder:
            fixtures(folder)
            run = subprocess.run(["bash", "-e", "-c", script], cwd=folder,
                                 env=env, capture_output=True, text=True)
        if run.returncode != 0 or (expected and run.stdout != expected):
            failed += 1
            print(f"workflow {name}: status {run.returncode}\n--- printed:\n{run.stdout}"
                  f"--- expected:\n{expected}--- stderr:\n{run.stderr}")
    if failed:
        sys.exit(f"{failed} of {len(found)} workflows failed")
    print(f"all {len(found)} workflows ok: {', '.join(n for n, _, _ in found)}")


if __name__ == "__main__":
    main()
