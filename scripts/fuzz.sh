#!/usr/bin/env bash
# Runs every fuzz target built in DIR (default build-fuzz) for FUZZ_SECONDS each (default 30), starting
# from its seeds (fuzz/seeds/<name>) and the corpus it grew before (fuzz/corpus-<name>, not kept in git),
# with its dictionary (fuzz/dict/<name>.dict) when there is one. Stops at the first target that crashes,
# leaks or times out; the input that did it is left as fuzz/crash-*, leak-* or timeout-*.
# FUZZ_TARGETS="packets wave" limits the run to those targets. FUZZ_RUNS=N runs each target for N
# executions instead of a time (the long runs: FUZZ_RUNS=10000000).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
secs=${FUZZ_SECONDS:-30}
found=0
logs="$dir/fuzz-logs"
mkdir -p "$logs"
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  short=${name#fuzz_}
  if [ -n "${FUZZ_TARGETS:-}" ] && ! [[ " $FUZZ_TARGETS " == *" $short "* ]]; then continue; fi
  found=$((found + 1))
  corpus="fuzz/corpus-$short"
  mkdir -p "$corpus"
  # Inputs up to 4 KiB, or as long as the longest seed (a whole workbook is larger).
  maxlen=4096
  if [ -d "fuzz/seeds/$short" ]; then
    for s in "fuzz/seeds/$short"/*; do
      n=$(stat -c %s "$s")
      [ "$n" -gt "$maxlen" ] && maxlen=$n
    done
  fi
  if [ -n "${FUZZ_RUNS:-}" ]; then
    limit=(-runs="$FUZZ_RUNS"); length="$FUZZ_RUNS executions"
  else
    limit=(-max_total_time="$secs"); length="$secs s"
  fi
  args=("${limit[@]}" -max_len="$maxlen" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix=fuzz/)
  [ -f "fuzz/dict/$short.dict" ] && args+=(-dict="fuzz/dict/$short.dict")
  dirs=("$corpus")
  [ -d "fuzz/seeds/$short" ] && dirs+=("fuzz/seeds/$short")
  echo "== $name ($length)"
  log="$logs/$short.log"
  status=0
  "$f" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name failed (exit $status); whole log in $log" >&2
    exit 1
  fi
  # The final line of progress (executions, coverage, features) and the totals.
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
[ "$found" -gt 0 ] || { echo "fuzz: no fuzz targets in $dir/fuzz" >&2; exit 1; }
