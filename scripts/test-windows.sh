#!/usr/bin/env bash
# Cross-builds tald and its tests for 64-bit Windows and runs them under
# wine, with one wine server kept up for the whole run (a process start
# otherwise costs up to a second).
#   scripts/test-windows.sh BUILD_DIR JOBS
set -euo pipefail
build=${1:-build-windows}
jobs=${2:-2}
gtest=${GTEST_SOURCE:-/usr/src/googletest}
[[ -d "$gtest" ]] || { echo "GoogleTest sources not found at $gtest (apt-get install googletest)" >&2; exit 1; }

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-tald}
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
"$wineserver" -p &
trap '"$wineserver" -k 2>/dev/null || true' EXIT
scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTALD_GTEST_SOURCE="$gtest" -DTALD_REQUIRE_TESTS=ON
cmake --build "$build" -j "$jobs"
cd "$build" && ctest --output-on-failure -j "$jobs"
