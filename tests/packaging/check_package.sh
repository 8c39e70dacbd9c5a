#!/usr/bin/env bash
# `make package` from a clean tree on a machine without GoogleTest: the
# Debian package builds, holds what `make install` installs under /usr,
# unpacks, runs, and lintian finds no error in it.
#   check_package.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/tald-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# As on a machine without GoogleTest.
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log"
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log"
(cd "$work/build" && cpack >"$work/cpack.log")
deb=$(ls "$work"/build/tald_*.deb)

dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$' | LC_ALL=C sort >"$work/contents"
expected="./usr/bin/tald
./usr/bin/tald-fetch
./usr/bin/tald-inspect
./usr/bin/tald-publish
./usr/bin/tald-tree
./usr/share/doc/tald/changelog.gz
./usr/share/doc/tald/copyright
./usr/share/man/man1/tald-fetch.1.gz
./usr/share/man/man1/tald-inspect.1.gz
./usr/share/man/man1/tald-publish.1.gz
./usr/share/man/man1/tald-tree.1.gz
./usr/share/man/man1/tald.1.gz"
if [[ "$(cat "$work/contents")" != "$expected" ]]; then
  printf 'package contents differ:\n%s\n' "$(cat "$work/contents")" >&2
  exit 1
fi
for field in Package:tald Version:0.3.1.76 Section:utils; do
  [[ "$(dpkg-deb --field "$deb" "${field%%:*}")" == "${field#*:}" ]] ||
    { echo "control field ${field%%:*} is not ${field#*:}" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || { echo "no libc6 in Depends" >&2; exit 1; }
# SHA-256 comes from OpenSSL's library.
dpkg-deb --field "$deb" Depends | grep -q 'libssl3' || { echo "no libssl3 in Depends" >&2; exit 1; }

dpkg -x "$deb" "$work/root"
"$work/root/usr/bin/tald" | head -n 1 | grep -q '^Tessaldor 0.3.1.76 - '
"$work/root/usr/bin/tald-tree" --version | head -n 1 | grep -q '^tald-tree (Tessaldor) 0.3.1.76$'
"$work/root/usr/bin/tald-publish" --version | head -n 1 | grep -q '^tald-publish (Tessaldor) 0.3.1.76$'
"$work/root/usr/bin/tald-fetch" --version | head -n 1 | grep -q '^tald-fetch (Tessaldor) 0.3.1.76$'

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (apt-get install lintian): not run" >&2
  exit 77
fi
# Errors fail the test; warnings and notes are shown.
lintian --no-tag-display-limit "$deb" | tee "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then exit 1; fi
echo "package ok: $(basename "$deb")"
