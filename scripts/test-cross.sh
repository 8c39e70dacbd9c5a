#!/usr/bin/env bash
# Cross-builds tald and its tests for aarch64 and s390x (big-endian) Linux
# and runs the tests under qemu-user, one CPU after the other; then lists
# what was skipped there, and why.
#   scripts/test-cross.sh JOBS [ARCH...]
# Needs g++-aarch64-linux-gnu, g++-s390x-linux-gnu, libc6-dev-arm64-cross,
# libc6-dev-s390x-cross, qemu-user, Debian's googletest sources, and dpkg
# told of arm64 and s390x so that OpenSSL's files for them can be fetched
# (scripts/cross-sysroot.sh).
set -euo pipefail
jobs=${1:-2}
shift || true
arches=("$@")
((${#arches[@]})) || arches=(aarch64 s390x)
gtest=${GTEST_SOURCE:-/usr/src/googletest}
[[ -d "$gtest" ]] || { echo "GoogleTest sources not found at $gtest (apt-get install googletest)" >&2; exit 1; }

for arch in "${arches[@]}"; do
  build=build-$arch
  echo "== $arch: building in $build"
  bash scripts/cross-sysroot.sh "$arch" "$build/sysroot"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$arch-linux-gnu.cmake" \
    -DTALD_CROSS_SYSROOT="$(realpath "$build/sysroot")" \
    -DCMAKE_BUILD_TYPE=Release -DTALD_GTEST_SOURCE="$gtest" -DTALD_REQUIRE_TESTS=ON >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== $arch: testing under qemu-user"
  (cd "$build" && ctest --output-on-failure -j "$jobs")
  # ctest keeps a skipped test's output to itself: print each one's reason.
  awk -v arch="$arch" '
    / Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); sub(/ +#.*/, "", name) }
    reason { print "  " arch ": " name ": " $0; reason = 0; next }
    /: Skipped$/ { reason = 1; next }
    /^skipped / { print "  " arch ": " name ": " $0 }
  ' "$build/Testing/Temporary/LastTest.log"
done
