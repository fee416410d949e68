#!/usr/bin/env bash
# Runs every fuzz target in BUILD/bin (named fuzz_*) for SECONDS each, from
# its seed corpus in fuzz/<target>/corpus when there is one.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$build"/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds=()
  for dir in "$root"/fuzz/*/corpus/"$name"; do [ -d "$dir" ] && seeds+=("$dir"); done
  echo "== $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" "${seeds[@]}" > "$work.log" 2>&1; then
    tail -n 40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
