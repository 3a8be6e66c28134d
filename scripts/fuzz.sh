#!/usr/bin/env bash
# Short libFuzzer runs of every fuzz target (FUZZ_SECONDS each, default 30).
set -euo pipefail
dir=${1:-build-fuzz}
secs=${FUZZ_SECONDS:-30}
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  echo "== $name ($secs s)"
  if [ -d "$seeds" ]; then
    "$f" -max_total_time="$secs" -max_len=4096 "$corpus" "$seeds"
  else
    "$f" -max_total_time="$secs" -max_len=4096 "$corpus"
  fi
done
