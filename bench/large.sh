#!/usr/bin/env bash
# Files past 4 GiB: a dense one against the cost of reading it, and a sparse
# disk image whose holes are not read against a dense file holding as much
# data.
#
#   bench/large.sh [TALD_BINARY]
#
# Needs hyperfine, /usr/bin/time and python3 (apt-get install hyperfine time).
# Installs nothing. Takes about 7 GiB of page cache and of disk for the dense
# file (and little for the sparse ones).
# Environment: DENSE_GIB (default 6), SPARSE_GIB (default 64), RUNS (default
# 5), WORK_DIR (default a fresh directory under ${TMPDIR:-/tmp}, removed
# afterwards).
set -euo pipefail
source "$(dirname "$0")/common.sh"

tald=$(realpath "${1:-build/tald}")
dense_gib=${DENSE_GIB:-6}
sparse_gib=${SPARSE_GIB:-64}
runs=${RUNS:-5}
require hyperfine python3 /usr/bin/time
enter_work_dir

mib=$((1024 * 1024))
hf() {  # hf NAME [hyperfine options...] COMMAND
  local name=$1
  shift
  hyperfine --style none --runs "$runs" --warmup 1 --export-json "$name.json" "$@" >/dev/null
}
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }

# A checksum file as a damaged copy would have it: 100 entries changed,
# spread evenly, so -p reads the whole good copy and sends 100 blocks.
damage_checksums() {  # damage_checksums IN OUT HEADER_BYTES
  python3 - "$@" <<'PY'
import sys
src, dst, header = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(src, "rb").read())
entries = (len(data) - header) // 4
for i in range(100):
    at = header + 4 * (i * entries // 100)
    data[at] ^= 0x5A
open(dst, "wb").write(data)
PY
}

# Dense, past 4 GiB: the wide forms at the read floor.
head -c $((dense_gib * 1024 * mib)) /dev/urandom > dense
cat dense > /dev/null
"$tald" dense -c dense.chk
damage_checksums dense.chk dense.bad.chk 18
hf dense_floor -N "cat dense"
hf dense_c "$tald dense -c dense.chk"
hf dense_p "$tald dense -p dense.bad.chk dense.patch"
echo "c $(peak_kib "$tald" dense -c dense.chk)" > peaks.txt
echo "p $(peak_kib "$tald" dense -p dense.bad.chk dense.patch)" >> peaks.txt
rm dense dense.chk dense.bad.chk dense.patch

# A sparse image of SPARSE_GIB GiB holding 1 GiB of data in 64 extents of
# 16 MiB, spread evenly, and a damaged copy with 100 changed bytes; next to
# a dense 1 GiB pair holding the same changes.
make_damaged() {  # make_damaged GOOD BAD STRIDE_MIB: 100 bytes changed, in the extents
  cp --sparse=always "$1" "$2"
  local i
  for i in $(seq 0 99); do
    printf '\x5a' | dd of="$2" bs=1 seek=$(((i * 64 / 100) * $3 * mib + (i % 16) * mib + 12345)) \
      conv=notrunc status=none
  done
}
truncate -s "${sparse_gib}G" sparse.good
: > dense1.good
for i in $(seq 0 63); do
  head -c $((16 * mib)) /dev/urandom > extent
  dd if=extent of=sparse.good bs=1M seek=$((i * sparse_gib * 1024 / 64)) conv=notrunc,sparse \
    status=none
  cat extent >> dense1.good
done
rm extent
make_damaged sparse.good sparse.bad $((sparse_gib * 1024 / 64))
make_damaged dense1.good dense1.bad 16
cp --sparse=always sparse.bad sparse.orig
cp dense1.bad dense1.orig
cat sparse.good sparse.bad dense1.good dense1.bad > /dev/null
"$tald" sparse.bad -c
"$tald" dense1.bad -c
for kind in sparse dense1; do
  hf "${kind}_c" "$tald $kind.bad -c"
  hf "${kind}_p" "$tald $kind.good -p $kind.bad.chk $kind.bad.patch"
  hf "${kind}_f" --prepare "cp --sparse=always $kind.orig $kind.bad && sync $kind.bad" \
    "$tald $kind.bad -f"
  cmp "$kind.good" "$kind.bad"
done

python3 - "$dense_gib" "$sparse_gib" <<'PY'
import json, sys
dense_gib, sparse_gib = sys.argv[1], sys.argv[2]
med = lambda n: json.load(open(n + ".json"))["results"][0]["median"]
peaks = dict(line.split() for line in open("peaks.txt"))
floor = med("dense_floor")
print(f"| dense {dense_gib} GiB, page-cached | median (s) | x read floor | peak RSS |")
print("|---|---:|---:|---:|")
print(f"| cat FILE > /dev/null (read floor) | {floor:.3f} | 1.00 | |")
for key, label in (("c", "tald -c"), ("p", "tald -p (100 changed blocks)")):
    t = med("dense_" + key)
    print(f"| {label} | {t:.3f} | {t / floor:.2f} | {int(peaks[key]) / 1024:.1f} MiB |")
print()
print(f"| {sparse_gib} GiB sparse, 1 GiB of data, vs a dense 1 GiB file | sparse (s) | dense 1 GiB (s) | ratio |")
print("|---|---:|---:|---:|")
for key, label in (("c", "tald -c"), ("p", "tald -p (100 changed blocks)"), ("f", "tald -f")):
    s, d = med("sparse_" + key), med("dense1_" + key)
    print(f"| {label} | {s:.3f} | {d:.3f} | {s / d:.2f} |")
s = sum(med("sparse_" + k) for k in "cpf")
d = sum(med("dense1_" + k) for k in "cpf")
print(f"| whole repair (-c, -p, -f) | {s:.3f} | {d:.3f} | {s / d:.2f} |")
PY
