#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, new inputs kept in BUILD/corpus
# next to the committed seeds, and prints executions and coverage per target.
# Usage: fuzz/run.sh BUILD SECONDS [TARGET...]
set -euo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_apply fuzz_make fuzz_args fuzz_index fuzz_http_answer fuzz_tree_checksum
           fuzz_tree_patch fuzz_tree_apply)
seeds=$(dirname "$0")/corpus

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log=$build/$target.log
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: FAILED; the input is in $build/artifacts, the whole log in $log" >&2
    exit 1
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+) .*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.* ft: ([0-9]+) .*/\1/p' <<<"$done_line")
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
  echo "$target: ${seconds}s, $execs executions ($rate/s), cov: $cov ft: $ft"
done
