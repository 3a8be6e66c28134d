#!/usr/bin/env bash
# Runs every benchmark binary of the given build folder; each prints ratios against a reference
# measured in the same run.
set -euo pipefail
dir=${1:-build-bench}
found=0
for b in "$dir"/bench/kovan_bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built yet"
