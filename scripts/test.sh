#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the sanitizer builds.
# Run as root on a fresh Debian 12 machine: it installs what it needs first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh

jobs=${QUORVALE_JOBS:-$(nproc)}
export WEBKIT_DISABLE_COMPOSITING_MODE=1
status=0

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") || status=1
}

echo "== plain build"
bash scripts/build.sh build
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build-asan -DQUORVALE_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build-asan -L sanitize

echo "== Fuzz targets (clang, libFuzzer with ASan + UBSan): seed corpora and short runs"
QUORVALE_TARGET=quorvale_fuzzers bash scripts/build.sh build-fuzz -DQUORVALE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_ctest build-fuzz -L fuzz

echo "== ThreadSanitizer build"
bash scripts/build.sh build-tsan -DQUORVALE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L tsan

exit $status
