#!/usr/bin/env bash
# tald-inspect comparing the checksum files of a file of 4 GiB - 1 byte at
# 512-byte blocks (32 MiB each), against cmp reading the same two files.
#
#   bench/inspect_compare.sh [TALD_BINARY [TALD_INSPECT_BINARY]]
#
# Needs hyperfine, /usr/bin/time and python3. Installs nothing. The file is
# sparse: it takes no disk space but the few blocks written into it.
# Environment: RUNS (default 20), WORK_DIR (default a fresh directory under
# ${TMPDIR:-/tmp}, removed afterwards).
set -euo pipefail
source "$(dirname "$0")/common.sh"

tald=$(realpath "${1:-build/tald}")
inspect=$(realpath "${2:-build/tald-inspect}")
runs=${RUNS:-20}
require hyperfine python3 /usr/bin/time cmp
enter_work_dir

# Checksums before and after a byte changes in three blocks (near the
# start, in the middle, in the short last block), and a copy of the first.
rm -f big
truncate -s $((4 * 1024 * 1024 * 1024 - 1)) big
"$tald" big -c512 before.chk
for offset in 1000 1234567890 4294967000; do
  printf '\x5a' | dd of=big bs=1 seek="$offset" conv=notrunc status=none
done
"$tald" big -c512 after.chk
rm big
cp before.chk same.chk
cat before.chk after.chk same.chk > /dev/null  # warm the page cache

# Output goes to a pipe: cmp given /dev/null stops at the first difference.
# -l makes cmp read all of two files that differ, as tald-inspect does; on
# identical files plain cmp reads all of them anyway.
# Both exit 1 when the files differ, hence -i, and its warnings left out.
hf() {  # hf NAME COMMAND
  hyperfine -N -i --output=pipe --style none --runs "$runs" --warmup 3 \
    --export-json "$1.json" "$2" >/dev/null 2> >(grep -v -e 'non-zero exit code' -e '^ *$' >&2)
}
hf inspect_differ "$inspect before.chk after.chk"
hf cmp_differ "cmp -l before.chk after.chk"
hf inspect_same "$inspect before.chk same.chk"
hf cmp_same "cmp before.chk same.chk"

peak_kib() {
  { /usr/bin/time -v "$@" 2>&1 >/dev/null || true; } | awk -F': ' '/Maximum resident/ {print $2}'
}
peak_kib "$inspect" before.chk after.chk > peak.txt

python3 - "$(stat -c %s before.chk)" <<'PY'
import json, sys
size = int(sys.argv[1])
med = lambda n: json.load(open(n + ".json"))["results"][0]["median"]
print(f"Checksum files of 4 GiB - 1 byte at 512-byte blocks: {size} bytes each, page-cached")
print("| comparison | tald-inspect (ms) | cmp (ms) | x cmp |")
print("|---|---:|---:|---:|")
for key, label, cmp in (("differ", "3 blocks differ (cmp -l)", "cmp_differ"),
                        ("same", "identical (cmp)", "cmp_same")):
    t, c = med("inspect_" + key), med(cmp)
    print(f"| {label} | {t * 1000:.1f} | {c * 1000:.1f} | {t / c:.2f} |")
peak = int(open("peak.txt").read())
print(f"\nPeak RSS of tald-inspect comparing them: {peak / 1024:.1f} MiB")
PY
