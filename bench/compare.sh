#!/usr/bin/env bash
# End-to-end speed and memory of a repair, next to the cost of just reading
# the file and, when installed, the same repair by rdiff.
#
#   bench/compare.sh [TALD_BINARY]
#
# Needs hyperfine, /usr/bin/time and python3; rdiff and strace are optional
# (apt-get install hyperfine rdiff time strace). Installs nothing.
# Environment: SIZE_MIB (default 1024), RUNS (default 5), WORK_DIR (default a
# fresh directory under ${TMPDIR:-/tmp}, removed afterwards).
set -euo pipefail
source "$(dirname "$0")/common.sh"

tald=$(realpath "${1:-build/tald}")
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
require hyperfine python3 /usr/bin/time
enter_work_dir

# A good file and a damaged copy with 100 changed bytes, spread evenly.
make_pair() {  # make_pair NAME MIB
  local name=$1 mib=$2
  head -c $((mib * 1024 * 1024)) /dev/urandom > "$name.good"
  cp "$name.good" "$name.bad"
  local step=$((mib * 1024 * 1024 / 100))
  for i in $(seq 0 99); do
    printf '\x5a' | dd of="$name.bad" bs=1 seek=$((i * step + 12345)) conv=notrunc status=none
  done
}

make_pair big "$size_mib"
cat big.good big.bad > /dev/null  # warm the page cache

"$tald" big.bad -c
"$tald" big.good -p big.bad.chk big.bad.patch
cp big.bad big.orig

hf() {  # hf NAME [hyperfine options...] COMMAND
  local name=$1
  shift
  hyperfine --style none --runs "$runs" --warmup 1 --export-json "$name.json" "$@" >/dev/null
}

hf floor -N "cat big.good"
hf c "$tald big.bad -c"
hf p "$tald big.good -p big.bad.chk big.bad.patch"
# -f on a fresh damaged copy each time, prepared outside the timing and put
# on disk first, so that -f's own sync flushes only what -f wrote.
hf f --prepare "cp big.orig big.bad && sync big.bad" "$tald big.bad -f"
cmp big.good big.bad
# What the safety costs: /dev/null takes the output directly (no temporary
# file, no sync, no rename); a patch from a pipe is applied unchecked.
hf c_direct "$tald big.bad -c /dev/null"
hf p_direct "$tald big.good -p big.bad.chk /dev/null"
hf f_stream --prepare "cp big.orig big.bad && sync big.bad" \
  "cat big.bad.patch | $tald big.bad -f /dev/stdin"
cmp big.good big.bad
# Small blocks: many checksums per window, and a checksum file of 1/16 of
# the input at 64-byte blocks, which goes to disk too. On the damaged copy
# again: the runs above repaired it.
cp big.orig big.bad
hf c512 "$tald big.bad -c512 big.c512.chk"
hf c64 "$tald big.bad -c64 big.c64.chk"
# The same into a name that holds nothing yet: replacing the last run's
# 64 MiB file frees its pages and blocks inside the rename.
hf c64_new --prepare "rm -f big.c64new.chk" "$tald big.bad -c64 big.c64new.chk"
hf c64_null "$tald big.bad -c64 /dev/null"
hf p64 "$tald big.good -p big.c64.chk big.p64.patch"
# Time inside the sync calls of one run each (strace is optional).
syncs="-"
if command -v strace >/dev/null; then
  sync_ms() {
    strace -T -e trace=fsync,fdatasync "$@" 2>&1 >/dev/null |
      awk -F'<' '/sync/ {sub(/>.*/, "", $2); t += $2} END {printf "%.1f", t * 1000}'
  }
  cp big.orig big.bad && sync big.bad
  syncs="-c $(sync_ms "$tald" big.bad -c) ms, -p $(sync_ms "$tald" big.good -p big.bad.chk big.bad.patch) ms, -f $(sync_ms "$tald" big.bad -f) ms"
  cmp big.good big.bad
fi
echo "$syncs" > syncs.txt

have_rdiff=0
if command -v rdiff >/dev/null; then
  have_rdiff=1
  hf rs "rdiff -f signature big.orig big.sig"
  hf rd "rdiff -f delta big.sig big.good big.delta"
  hf rp "rdiff -f patch big.orig big.delta big.new"
  cmp big.good big.new
fi

# Peak resident memory of each action, at 64 MiB and at the full size, then
# at the full size with blocks of 1 GiB and of 4 GiB - 1 byte.
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
make_pair small 64
for pair in small big; do
  cp "$pair.bad" "$pair.work"
  echo "$pair c $(peak_kib "$tald" "$pair.work" -c)"
  echo "$pair p $(peak_kib "$tald" "$pair.good" -p "$pair.work.chk" "$pair.work.patch")"
  echo "$pair f $(peak_kib "$tald" "$pair.work" -f)"
done > peaks.txt
for block in 1073741824 4294967295; do
  echo "$block c $(peak_kib "$tald" big.bad "-c$block" big.huge.chk)"
  echo "$block p $(peak_kib "$tald" big.good -p big.huge.chk big.huge.patch)"
done >> peaks.txt

python3 - "$size_mib" "$have_rdiff" <<'PY'
import json, sys
size_mib, have_rdiff = int(sys.argv[1]), sys.argv[2] == "1"
med = lambda n: json.load(open(n + ".json"))["results"][0]["median"]
floor = med("floor")
peaks = {}
for line in open("peaks.txt"):
    pair, action, kib = line.split()
    peaks[(pair, action)] = int(kib)
rows = [("cat FILE > /dev/null (read floor)", floor, None)]
for key, label in (("c", "tald -c"), ("p", "tald -p (100 changed blocks)"), ("f", "tald -f")):
    rows.append((label, med(key), key))
repair = med("c") + med("p") + med("f")
rows.append(("tald whole repair (-c, -p, -f)", repair, None))
for key, label in (("c_direct", "tald -c to /dev/null (no temporary file, no sync)"),
                   ("p_direct", "tald -p to /dev/null (no temporary file, no sync)"),
                   ("f_stream", "tald -f from a pipe (patch not checked)"),
                   ("c512", "tald -c512"),
                   ("c64", "tald -c64 (64 MiB checksum file, synced)"),
                   ("c64_new", "tald -c64 into a new name (nothing replaced)"),
                   ("c64_null", "tald -c64 to /dev/null"),
                   ("p64", "tald -p against a -c64 checksum file")):
    rows.append((label, med(key), None))
if have_rdiff:
    for key, label in (("rs", "rdiff signature"), ("rd", "rdiff delta"), ("rp", "rdiff patch")):
        rows.append((label, med(key), None))
    rrepair = med("rs") + med("rd") + med("rp")
    rows.append(("rdiff whole repair", rrepair, None))
print(f"| {size_mib} MiB, page-cached | median (s) | x read floor | peak RSS 64 MiB | peak RSS {size_mib} MiB |")
print("|---|---:|---:|---:|---:|")
for label, t, key in rows:
    mem = (f"{peaks[('small', key)] / 1024:.1f} MiB | {peaks[('big', key)] / 1024:.1f} MiB"
           if key else " | ")
    print(f"| {label} | {t:.3f} | {t / floor:.2f} | {mem} |")
print(f"\nTime in sync calls: {open('syncs.txt').read().strip()}")
for block in ("1073741824", "4294967295"):
    print(f"Peak RSS at {size_mib} MiB with -c{block}: -c {peaks[(block, 'c')] / 1024:.1f} MiB, "
          f"-p {peaks[(block, 'p')] / 1024:.1f} MiB")
if have_rdiff:
    print(f"\nWhole repair: tald is {rrepair / repair:.1f} x faster than rdiff.")
PY
