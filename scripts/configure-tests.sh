#!/usr/bin/env bash
# Configures the build tree of make test, whose tests must build. Where
# GoogleTest is missing, installs Debian's googletest package (its sources,
# which the build compiles) when it can: as root, or through sudo that asks
# no password. Otherwise it stops with the command to type.
#   scripts/configure-tests.sh BUILD_DIR [CMAKE_ARGUMENT]...
set -euo pipefail
build=$1
shift
configure() { cmake -S . -B "$build" -DTALD_REQUIRE_TESTS=ON "$@"; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# CMake marks GoogleTest missing in the cache; a mark from an earlier run
# must not outlive it.
if configure -UTALD_GTEST_MISSING "$@" >"$log" 2>&1; then
  cat "$log"
  exit 0
fi
if ! grep -qx 'TALD_GTEST_MISSING:INTERNAL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cat "$log" >&2
  exit 1
fi

if ! command -v apt-get >/dev/null; then
  echo "make test needs GoogleTest, which was not found: install it, or name its sources:" >&2
  echo "  make test CMAKE_ARGS=-DTALD_GTEST_SOURCE=DIR" >&2
  exit 1
fi
as_root() { if [[ $(id -u) == 0 ]]; then "$@"; else sudo -n "$@"; fi; }
if ! as_root true 2>/dev/null; then
  echo "make test needs GoogleTest, which was not found. Install it, then run make test again:" >&2
  echo "  sudo apt-get install googletest" >&2
  exit 1
fi

echo "GoogleTest not found: installing Debian's googletest package"
# --reinstall: a package that dpkg lists but whose files are gone is put
# back; one that is missing is installed as usual.
install_googletest() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall googletest
}
# A fresh machine may have no package lists yet: then update, and say why
# if it fails again.
install_googletest 2>/dev/null || { as_root apt-get update -q && install_googletest; }
configure "$@"
