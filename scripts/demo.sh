#!/usr/bin/env bash
# A whole repair on generated files: damage a copy, then checksum, patch, fix.
# Usage: scripts/demo.sh TALD_BINARY WORK_DIR
set -euo pipefail
tald=$(realpath "$1")
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

run() {
  echo "\$ tald ${*:2}"
  "$@"
}
size() { stat -c %s "$1"; }

# A good file of 6 MiB and a damaged copy: changed bytes, a zeroed 4 KiB
# sector and a lost tail.
head -c $((6 * 1024 * 1024)) /dev/urandom > Good.bin
cp Good.bin Bad.bin
# Each byte is replaced by its complement, so the damage is certain.
for offset in 1000 2500000 4000001; do
  byte=$(od -An -tu1 -j "$offset" -N1 Bad.bin | tr -d ' ')
  printf "\\x$(printf %02x $((255 - byte)))" | dd of=Bad.bin bs=1 seek="$offset" conv=notrunc status=none
done
dd if=/dev/zero of=Bad.bin bs=4096 seek=300 count=1 conv=notrunc status=none
truncate -s $((6 * 1024 * 1024 - 70000)) Bad.bin
echo "Good.bin: $(size Good.bin) bytes; Bad.bin: $(size Bad.bin) bytes, damaged"
cmp -s Good.bin Bad.bin || echo "Bad.bin differs from Good.bin"
echo

run "$tald" Bad.bin -c
echo "Bad.bin.chk: $(size Bad.bin.chk) bytes"
run "$tald" Good.bin -p Bad.bin.chk Bad.bin.patch
echo "Bad.bin.patch: $(size Bad.bin.patch) bytes"
run "$tald" Bad.bin -f
echo

if cmp Good.bin Bad.bin; then
  echo "Repaired: Bad.bin now equals Good.bin"
else
  echo "Repair FAILED" >&2
  exit 1
fi
