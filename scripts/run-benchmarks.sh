#!/usr/bin/env bash
# Runs every benchmark in BUILD/bin (named bench_*).
set -euo pipefail
build=${1:-build}
for bench in "$build"/bin/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2
done
