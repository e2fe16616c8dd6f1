#!/usr/bin/env bash
# A long call-cycle soak: the call-cycle test with many more cycles (1000 unless given),
# printing threads, descriptors and resident memory every 100 cycles and at the end. Run as
# root from the source folder with a build's test binary, best the AddressSanitizer one
# (leak detection on, as in CI):
#   bench/call_cycles.sh build-asan/tests/test_faults_call_cycles [CYCLES]
set -u
binary=$1
cycles=${2:-1000}
here=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp /tmp/quorvale-call-cycles.XXXXXX)
start=$(date +%s)
QUORVALE_CALL_CYCLES=$cycles QUORVALE_SOURCE_DIR=$here \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$here/tests/lsan_suppressions.txt:print_suppressions=1 \
  bash "$here/tests/faults/call_cycles.sh" "$binary" > "$log" 2>&1
status=$?
end=$(date +%s)
grep -E '^cycle (1|[0-9]*00):' "$log"
grep -E '^after cycle' "$log"
grep -E 'SUMMARY: (Address|Leak)Sanitizer' "$log"
echo "cycles: $cycles, seconds: $((end - start)), per cycle: $(((end - start) * 1000 / cycles)) ms," \
  "status: $status (log: $log)"
exit $status
