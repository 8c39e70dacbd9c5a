#!/usr/bin/env bash
# tald-publish and tald-fetch against what their reads cost: one SHA-256 of
# the file by openssl. Each pair of commands runs alternately, RUNS times,
# so that a busy machine slows both alike; the ratios are medians of the
# pairs' ratios. Then peak memory, on the 1 GiB file and on a sparse image
# of SPARSE_GIB GiB holding 1 GiB of data.
#
#   bench/publish_fetch.sh [BUILD_DIR]
#
# Needs openssl, python3 and /usr/bin/time (apt-get install openssl time).
# Installs nothing. Takes about 3 GiB of page cache and of disk.
# Environment: SIZE_MIB (default 1024), SPARSE_GIB (default 64), RUNS
# (default 7), WORK_DIR (default a fresh directory under ${TMPDIR:-/tmp},
# removed afterwards).
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=$(realpath "${1:-build}")
publish=$build/tald-publish
fetch=$build/tald-fetch
size_mib=${SIZE_MIB:-1024}
sparse_gib=${SPARSE_GIB:-64}
runs=${RUNS:-7}
for tool in openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install openssl time)" >&2; exit 1; }
done
bench_dir=$(realpath "$(dirname "$0")")
enter_work_dir

mib=$((1024 * 1024))
# 16 damaged spots, spread evenly: 16 blocks to fetch.
damage() {  # damage FILE MIB
  local i
  for i in $(seq 0 15); do
    printf '\x5a' | dd of="$1" bs=1 seek=$(((2 * i + 1) * $2 * mib / 32 + 777)) conv=notrunc \
      status=none
  done
}
peak_mib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident/ {printf "%.1f", $2 / 1024}'
}

head -c $((size_mib * mib)) /dev/urandom > good
"$publish" good > /dev/null
cp good equal
cp good damaged.orig
damage damaged.orig "$size_mib"
cp damaged.orig damaged
cat good equal damaged > /dev/null

pair() {  # pair NAME PREPARE COMMAND: COMMAND against openssl's digest of good
  python3 "$bench_dir/paired.py" "$runs" "$1" "$2" "$3" "openssl dgst -sha256 good"
}
{
  echo "| ${size_mib} MiB, page-cached, against openssl dgst -sha256 | median (s) | openssl (s) | ratio |"
  echo "|---|---:|---:|---:|"
  pair "tald-publish" "" "$publish good pub.tald"
  pair "tald-fetch, 16 damaged spots, local good copy" "cp damaged.orig damaged" \
    "$fetch damaged good"
  pair "tald-fetch, identical file" "" "$fetch equal good"
} | tee table.md
cmp damaged good

# Peak memory: 1 GiB, then a sparse image of 1 GiB of data in 64 extents,
# published and fetched into a copy damaged as the dense one.
cp damaged.orig damaged
echo
echo "| peak RSS | tald-publish | tald-fetch (16 damaged spots) |"
echo "|---|---:|---:|"
echo "| ${size_mib} MiB | $(peak_mib "$publish" good pub.tald) MiB | $(peak_mib "$fetch" damaged good) MiB |"
rm -f good equal damaged damaged.orig pub.tald good.tald
truncate -s "${sparse_gib}G" sparse
for i in $(seq 0 63); do
  head -c $((16 * mib)) /dev/urandom |
    dd of=sparse bs=1M seek=$((i * sparse_gib * 1024 / 64)) conv=notrunc,sparse status=none
done
cp --sparse=always sparse sparse.damaged
damage sparse.damaged $((sparse_gib * 1024))
publish_peak=$(peak_mib "$publish" sparse)
fetch_peak=$(peak_mib "$fetch" sparse.damaged sparse)
cmp sparse sparse.damaged
echo "| ${sparse_gib} GiB sparse, 1 GiB of data | $publish_peak MiB | $fetch_peak MiB |"
