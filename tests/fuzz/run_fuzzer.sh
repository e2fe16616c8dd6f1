#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus, then fuzzes it for a bounded time:
#   run_fuzzer.sh <target> <seed dir> <scratch dir> <seconds>
# New inputs go to the scratch dir (the seeds in the tree stay as they are); a crash leaves
# its input there as crash-*, and the run fails.
set -euo pipefail
target=$1 seeds=$2 scratch=$3 seconds=$4
rm -rf "$scratch"
mkdir -p "$scratch/corpus"
[ -d "$seeds" ] || { echo "no seed corpus at $seeds" >&2; exit 1; }
count=$(find "$seeds" -type f | wc -l)
[ "$count" -gt 0 ] || { echo "empty seed corpus at $seeds" >&2; exit 1; }
echo "seeds: $count in $seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -timeout: one input running longer than this is a hang, reported as a failure.
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$scratch/" "$scratch/corpus" "$seeds"
