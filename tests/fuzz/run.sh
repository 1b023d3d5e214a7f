#!/usr/bin/env bash
# Runs each fuzz target for SECONDS over its seed corpus (read only: what a
# run finds goes to a temporary directory) and prints its executions per
# second. A finding is copied to FINDINGS (default: ./fuzz-findings) and
# makes the script fail. FUZZ_SEED fixes libFuzzer's random seed (CI sets
# it, so a run there explores the same inputs as the same run here).
# Usage: run.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
build=${1:?usage: $0 BUILD_DIR SECONDS [TARGET...]}
seconds=${2:?usage: $0 BUILD_DIR SECONDS [TARGET...]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
findings=${FINDINGS:-$PWD/fuzz-findings}
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for f in "$here"/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/new" "$work/$t/out"
    log="$work/$t/log"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/$t" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$t/out/" "$work/$t/new" "$here/corpus/$t" >"$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    rate=$(grep -o 'exec/s: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    if [ "$rc" -ne 0 ] || ls "$work/$t/out/"* >/dev/null 2>&1; then
        failed=1
        mkdir -p "$findings/$t"
        cp "$work/$t/out/"* "$findings/$t/" 2>/dev/null
        echo "FAIL: $t (exit $rc); findings in $findings/$t" >&2
        grep -E 'property broken|detail:|ERROR|SUMMARY|runtime error' "$log" | head -20 >&2
    else
        echo "ok: $t: ${runs:-?} runs in ${seconds} s, ${rate:-?} exec/s"
    fi
done
exit $failed
