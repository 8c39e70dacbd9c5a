#!/usr/bin/env bash
# Unpacks Debian's OpenSSL development files for another CPU into a folder
# of the build, for a cross build to link libcrypto from: installing them
# beside the host's would tie both to one version of the package.
#   scripts/cross-sysroot.sh ARCH DIR       (ARCH: aarch64 or s390x)
# Needs that CPU added to dpkg's architectures (dpkg --add-architecture
# arm64, then apt-get update), which .ci/run does.
set -euo pipefail
arch=$1
dir=$2
case $arch in
  aarch64) debian=arm64 ;;
  s390x) debian=s390x ;;
  *) echo "unknown CPU: $arch" >&2; exit 1 ;;
esac
[[ -f "$dir/.unpacked" ]] && exit 0
download=$(mktemp -d "${TMPDIR:-/tmp}/tald-sysroot-XXXXXX")
trap 'rm -rf "$download"' EXIT
# apt's sandbox user must be able to write where it downloads.
chmod 755 "$download"
if ! (cd "$download" && apt-get download "libssl-dev:$debian" "libssl3:$debian" >/dev/null 2>&1); then
  echo "Can't download OpenSSL's files for $debian: run as root" \
    "'dpkg --add-architecture $debian && apt-get update', then again" >&2
  exit 1
fi
mkdir -p "$dir"
for deb in "$download"/*.deb; do dpkg -x "$deb" "$dir"; done
touch "$dir/.unpacked"
