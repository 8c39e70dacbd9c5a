#!/usr/bin/env bash
# Runs a program built for another Linux CPU under qemu-user, which must be
# told where that CPU's C library lives (-L): the emulator for the aarch64
# and s390x cross builds' tests. The CPU comes from the program's ELF header,
# so one script serves every cross build; anything else (a host binary, a
# script) runs as it is.
#   scripts/qemu-run.sh PROGRAM [ARGS...]
# QEMU_LD_PREFIX overrides the library root, /usr/TRIPLE as Debian's
# libc6-dev-*-cross packages install it.
set -euo pipefail
program=$1
# e_machine: two bytes at offset 18, in the byte order that byte 5 declares.
machine=
if [[ -f "$program" && -r "$program" ]]; then
  read -r -a h < <(od -An -tu1 -N20 -w20 "$program") || h=()
  if [[ ${#h[@]} -eq 20 && "${h[*]:0:4}" == "127 69 76 70" ]]; then
    machine=$(( h[5] == 2 ? h[18] * 256 + h[19] : h[19] * 256 + h[18] ))
  fi
fi
case $machine in
  183) qemu=qemu-aarch64 triple=aarch64-linux-gnu ;;
  22) qemu=qemu-s390x triple=s390x-linux-gnu ;;
  *) exec "$@" ;;
esac
command -v "$qemu" >/dev/null ||
  { echo "$qemu not found (apt-get install qemu-user)" >&2; exit 127; }
exec "$qemu" -L "${QEMU_LD_PREFIX:-/usr/$triple}" "$@"
