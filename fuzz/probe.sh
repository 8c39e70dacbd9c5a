#!/usr/bin/env bash
# Succeeds when clang++ can build and run a libFuzzer target with the
# sanitizers the fuzz build uses.
set -u
command -v clang++ >/dev/null 2>&1 || exit 1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
  > "$dir/probe.cc"
clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cc" -o "$dir/probe" >/dev/null 2>&1 &&
  "$dir/probe" -runs=1 >/dev/null 2>&1
