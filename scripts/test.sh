#!/usr/bin/env bash
# `make test`: packages, configure (once), build, every test; then the time each phase took, also when a
# phase failed. Usage: scripts/test.sh BUILD_DIR BUILD_TYPE JOBS [extra cmake arguments]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 type=$2 jobs=$3
shift 3

phases=() times=()
now() { date +%s.%N; }
clock() { awk -v s="$1" 'BEGIN { s = int(s + 0.5); printf "%d:%02d", s / 60, s % 60 }'; }
report() {
    local line="make test:" total=0 i
    for i in "${!phases[@]}"; do
        line+=" ${phases[$i]} $(clock "${times[$i]}"),"
        total=$(awk -v a="$total" -v b="${times[$i]}" 'BEGIN { print a + b }')
    done
    echo "${line} total $(clock "$total") (min:s)"
}
phase() {  # phase NAME COMMAND...: runs it, records its time, stops everything when it fails
    local name=$1 start rc
    shift
    start=$(now)
    "$@"
    rc=$?
    phases+=("$name")
    times+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')")
    if [ $rc -ne 0 ]; then
        report
        exit $rc
    fi
}

phase packages bash scripts/install-deps.sh
if [ -f "$build/CMakeCache.txt" ]; then
    phase configure true  # the build step reconfigures when a CMakeLists.txt changed
else
    phase configure cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$type" "$@"
fi
phase build cmake --build "$build" -j "$jobs"
phase tests bash -c "cd '$build' && ctest --output-on-failure -j '$jobs'"
report
