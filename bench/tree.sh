#!/usr/bin/env bash
# tald-tree on a tree of 20,000 files of 1 to 64 KiB in 200 folders plus four
# of 256 MiB, page cache warm: -c and -p against tar reading the same tree
# into a pipe, the patch's size against the bytes that differ, and peak RSS.
#
#   bench/tree.sh [TALD_TREE_BINARY]
#
# Needs hyperfine, /usr/bin/time, tar and python3 (apt-get install hyperfine
# time). Installs nothing. Takes about 3.4 GiB of disk and page cache: the
# good tree and a damaged copy of it.
# Environment: FILES (default 20000), BIG_MIB (default 256), RUNS (default 5),
# WORK_DIR (default a fresh directory under ${TMPDIR:-/tmp}, removed
# afterwards).
set -euo pipefail
source "$(dirname "$0")/common.sh"

tree=$(realpath "${1:-build/tald-tree}")
files=${FILES:-20000}
big_mib=${BIG_MIB:-256}
runs=${RUNS:-5}
require hyperfine python3 tar /usr/bin/time
enter_work_dir

hf() {  # hf NAME [hyperfine options...] COMMAND...
  local name=$1
  shift
  hyperfine --style none --runs "$runs" --warmup 1 --export-json "$name.json" "$@" >/dev/null
}
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }

# The good tree, a damaged copy, and the bytes of good data a patch must
# carry at the default block size: a flipped byte in 200 small files and in
# four places of each big one costs its block, 20 deleted files cost all of
# themselves, and 20 extra files cost nothing but their entries.
python3 - "$files" "$big_mib" <<'PY'
import os, random, shutil, sys
files, big_mib = int(sys.argv[1]), int(sys.argv[2])
block = 16384
rng = random.Random(18)
os.makedirs("good")
paths = []
for i in range(files):
    folder = f"good/d{i % 20:02d}/e{i // 20 % 10}"
    os.makedirs(folder, exist_ok=True)
    path = f"{folder}/f{i:05d}.bin"
    with open(path, "wb") as f:
        f.write(os.urandom(rng.randint(1024, 65536)))
    paths.append(path)
for i in range(4):
    with open(f"good/big{i}.bin", "wb") as f:
        for _ in range(big_mib):
            f.write(os.urandom(1 << 20))
shutil.copytree("good", "bad", symlinks=True)
differ = 0
def flip(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ 0x5A]))
picked = rng.sample(paths, 220)
for path in picked[:200]:
    size = os.path.getsize(path)
    at = rng.randrange(size)
    flip("bad" + path[4:], at)
    start = at // block * block
    differ += min(block, size - start)
for path in picked[200:]:
    differ += os.path.getsize(path)
    os.remove("bad" + path[4:])
for i in range(4):
    for k in range(4):
        flip(f"bad/big{i}.bin", (k * 64 + 7) * (1 << 20) + 12345)
        differ += block
for i in range(20):
    with open(f"bad/d{i:02d}/extra{i}.bin", "wb") as f:
        f.write(b"x" * 100)
open("differ.txt", "w").write(str(differ))
PY
tar cf - good bad | cat > /dev/null
"$tree" bad -c bad.chk

hf floor "tar cf - good | cat > /dev/null"
hf tree_c "$tree good -c good.chk"
hf tree_c_null "$tree good -c /dev/null"
hf tree_p "$tree good -p bad.chk bad.patch"
echo "c $(peak_kib "$tree" good -c good.chk)" > peaks.txt
echo "p $(peak_kib "$tree" good -p bad.chk bad.patch)" >> peaks.txt
stat -c %s bad.patch > patch_size.txt
stat -c %s good.chk > chk_size.txt

python3 - "$files" "$big_mib" <<'PY'
import json, sys
files, big_mib = sys.argv[1], sys.argv[2]
med = lambda n: json.load(open(n + ".json"))["results"][0]["median"]
peaks = dict(line.split() for line in open("peaks.txt"))
floor = med("floor")
print(f"| {files} files of 1-64 KiB + 4 x {big_mib} MiB, page-cached | median (s) | x tar | peak RSS |")
print("|---|---:|---:|---:|")
print(f"| tar cf - DIR \\| cat > /dev/null | {floor:.3f} | 1.00 | |")
for key, label, peak in (("tree_c", "tald-tree -c", "c"), ("tree_c_null", "tald-tree -c to /dev/null", None),
                         ("tree_p", "tald-tree -p (240 changed blocks, 20 files gone, 20 extra)", "p")):
    t = med(key)
    rss = f"{int(peaks[peak]) / 1024:.1f} MiB" if peak else ""
    print(f"| {label} | {t:.3f} | {t / floor:.2f} | {rss} |")
differ = int(open("differ.txt").read())
patch = int(open("patch_size.txt").read())
chk = int(open("chk_size.txt").read())
print()
print(f"Patch: {patch} bytes for {differ} bytes that differ, {100 * (patch - differ) / differ:.2f} % over.")
print(f"Tree checksum file: {chk} bytes.")
PY
