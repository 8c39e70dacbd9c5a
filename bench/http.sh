#!/usr/bin/env bash
# tald-fetch against nginx on 127.0.0.1, page cache warm: a 1 GiB good copy
# whose damaged copy has 16 spots of 100 bytes. First at full speed: the
# bytes nginx sent (its access log) against the damaged blocks' bytes plus
# the index, the requests against the ranges, and tald-fetch's peak RSS.
# Then with nginx held to 12.5 MB/s (limit_rate, a 100 Mbit/s link), runs
# of `curl -o` of the whole file paired with repairs, by median.
#
#   bench/http.sh [TALD_FETCH_BINARY [TALD_PUBLISH_BINARY]]
#
# Needs nginx (apt-get install nginx-light), curl, python3 and /usr/bin/time.
# Takes about 3 GiB of disk and page cache, and about 100 s a pair of runs.
# Environment: SIZE_MIB (default 1024), SPOTS (default 16), RUNS (pairs,
# default 3), WORK_DIR (default a fresh directory under ${TMPDIR:-/tmp},
# removed afterwards).
set -euo pipefail
source "$(dirname "$0")/common.sh"

fetch=$(realpath "${1:-build/tald-fetch}")
publish=$(realpath "${2:-$(dirname "$fetch")/tald-publish}")
serve=$(realpath "$(dirname "$0")/../tests/http/serve.py")
size_mib=${SIZE_MIB:-1024}
spots=${SPOTS:-16}
runs=${RUNS:-3}
rate=12500000
require curl python3 /usr/bin/time
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] ||
  { echo "missing: nginx (apt-get install nginx-light)" >&2; exit 1; }
enter_work_dir

server_pid=
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap 'stop_server; [[ -n "${WORK_DIR:-}" ]] || rm -rf "$work"' EXIT

start_server() {  # start_server STATE [serve.py options...]
  local state=$1 i
  shift
  rm -rf "$state"
  python3 "$serve" nginx root "$state" "$@" 2>"$state.err" &
  server_pid=$!
  for ((i = 0; i < 400; i++)); do
    [[ -f $state/port ]] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$state.err" >&2; exit 1; }
    sleep 0.05
  done
  port=$(cat "$state/port")
}

mkdir -p root
head -c "$((size_mib << 20))" /dev/urandom > root/good.img
"$publish" root/good.img > /dev/null
python3 - "$spots" <<'PY'
import random, shutil, sys
spots = int(sys.argv[1])
shutil.copyfile("root/good.img", "damaged.img")
rng = random.Random(22)
with open("damaged.img", "r+b") as f:
    size = f.seek(0, 2)
    for _ in range(spots):
        f.seek(rng.randrange(size - 100))
        f.write(bytes(rng.randrange(256) for _ in range(100)))
PY
"$fetch" damaged.img --index root/good.img.tald --verify > verify.txt || true
read -r differ_blocks differ_ranges differ_bytes < <(python3 -c '
import re, sys
m = re.search(r"Total: ([\d ]+) blocks? differ in ([\d ]+) ranges?, ([\d ]+) bytes?", open("verify.txt").read())
print(*(g.replace(" ", "") for g in m.groups()))')
index_bytes=$(stat -c %s root/good.img.tald)

# Full speed: what travelled, and the memory it took.
start_server full
cp damaged.img bad.img
/usr/bin/time -v "$fetch" bad.img "http://127.0.0.1:$port/good.img" > full.out 2> full.time
cmp -s bad.img root/good.img || { echo "not repaired" >&2; cat full.time >&2; exit 1; }
stop_server
peak=$(awk -F': ' '/Maximum resident/ {print $2}' full.time)
read -r sent requests ranges < <(awk '{sent += $4; n++; if ($2 == "/good.img") r++} END {print sent, n, r}' full/access.log)

# A 100 Mbit/s link: curl -o of the whole file and a repair, in pairs.
start_server slow --rate "$rate"
: > pairs.txt
for ((i = 0; i < runs; i++)); do
  rm -f whole.img
  t0=$(date +%s.%N)
  curl -s -o whole.img "http://127.0.0.1:$port/good.img"
  t1=$(date +%s.%N)
  cp damaged.img bad.img
  t2=$(date +%s.%N)
  "$fetch" bad.img "http://127.0.0.1:$port/good.img" > /dev/null
  t3=$(date +%s.%N)
  cmp -s bad.img root/good.img || { echo "not repaired" >&2; exit 1; }
  echo "$t0 $t1 $t2 $t3" >> pairs.txt
done
stop_server

python3 - "$size_mib" "$spots" "$differ_blocks" "$differ_ranges" "$differ_bytes" "$index_bytes" \
  "$sent" "$requests" "$ranges" "$peak" <<'PY'
import statistics, sys
size_mib, spots, blocks, ranges_differ, differ, index, sent, requests, ranges, peak = map(int, sys.argv[1:])
pairs = [list(map(float, line.split())) for line in open("pairs.txt")]
curl = statistics.median(p[1] - p[0] for p in pairs)
fetch = statistics.median(p[3] - p[2] for p in pairs)
budget = 1.25 * differ + index
print(f"| {size_mib} MiB good copy, {spots} damaged spots, nginx on 127.0.0.1 | figure |")
print("|---|---:|")
print(f"| damaged: blocks, ranges, bytes | {blocks}, {ranges_differ}, {differ} |")
print(f"| index bytes | {index} |")
print(f"| bytes nginx sent (access log) | {sent} ({sent / (differ + index):.3f} x damaged + index; "
      f"limit 1.25 x damaged + index = {budget:.0f}) |")
print(f"| requests (index + ranges) | {requests} (1 + {ranges}) |")
print(f"| tald-fetch peak RSS | {peak / 1024:.1f} MiB |")
print(f"| curl -o of the whole file at 12.5 MB/s, median of {len(pairs)} | {curl:.2f} s |")
print(f"| tald-fetch repair at 12.5 MB/s, median of {len(pairs)} | {fetch:.2f} s |")
print(f"| speed-up | {curl / fetch:.1f} x |")
if sent > budget:
    print("FAILED: nginx sent more than 1.25 x the damaged blocks' bytes plus the index")
    sys.exit(1)
PY
