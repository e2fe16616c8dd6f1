#!/usr/bin/env bash
# Runs every fuzz target of the clang tree for 10^7 executions or 10 minutes, whichever
# comes first, and prints executions, coverage and crashes per target.
#   bench/fuzz.sh [fuzz tree] [seconds per target] [targets...]
# The tree defaults to build-fuzz beside the sources, built with
#   QUORVALE_TARGET=quorvale_fuzzers bash scripts/build.sh build-fuzz -DQUORVALE_FUZZ=ON \
#     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Inputs that crash stay in the work folder it names; copy each into
# tests/fuzz/corpus/<target>/ with its fix.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-$here/build-fuzz}
seconds=${2:-600}
shift $(( $# > 2 ? 2 : $# ))
runs=10000000
work=$(mktemp -d /tmp/quorvale-fuzz-bench.XXXXXX)
echo "work folder: $work"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$tree"/tests/fuzz_*; do
    name=$(basename "$exe")
    name=${name#fuzz_}
    [ -d "$here/tests/fuzz/corpus/$name" ] && targets+=("$name")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $tree/tests" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
printf '%-16s %12s %9s %10s %8s %8s\n' target executions exec/s coverage features crashes
failed=0
for name in "${targets[@]}"; do
  dir=$work/$name
  mkdir -p "$dir/corpus"
  # Bounded twice: libFuzzer's own clock, and a kill shortly after it for a stuck run.
  timeout --kill-after=30 $((seconds + 60)) "$tree/tests/fuzz_$name" \
    -runs=$runs -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "$here/tests/fuzz/corpus/$name" \
    >"$dir/log" 2>&1
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -1)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o \
    -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [ "$crashes" -eq 0 ] || failed=1
  printf '%-16s %12s %9s %10s %8s %8s\n' "$name" "${executions:-?}" "${rate:-?}" \
    "${coverage:-?}" "${features:-?}" "$crashes"
done
exit $failed
