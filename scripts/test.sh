#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the sanitizer builds.
# Run as root on a fresh Debian 12 machine: it installs what it needs first.
# Each sanitizer and fuzz tree builds only what its label's tests run. At the end (also
# after a failure) the time of each stage is printed, with the machine's load then.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

stages=()
stage_start=0
stage_name=""
begin() {
  stage_name=$1
  stage_start=$(date +%s)
  echo "== $stage_name"
}
end() {
  local took=$(($(date +%s) - stage_start)) load
  load=$(cut -d' ' -f1 /proc/loadavg)
  stages+=("$(printf '%-34s %4d:%02d  load %s' "$stage_name" $((took / 60)) $((took % 60)) "$load")")
  stage_name=""
}
report() {
  local rc=$?
  [ -n "$stage_name" ] && end
  local total=$(($(date +%s) - run_start))
  echo "== stage times (min:s; $(nproc) cores, QUORVALE_JOBS=$jobs)"
  printf '%s\n' "${stages[@]}"
  printf '%-34s %4d:%02d\n' "whole run" $((total / 60)) $((total % 60))
  exit $rc
}
run_start=$(date +%s)
jobs=${QUORVALE_JOBS:-$(nproc)}
trap report EXIT

begin "install"
bash scripts/install-deps.sh
end

export WEBKIT_DISABLE_COMPOSITING_MODE=1
status=0

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") || status=1
}

begin "plain build"
bash scripts/build.sh build
end
begin "plain tests"
run_ctest build
end

begin "AddressSanitizer + UBSan build"
QUORVALE_TEST_LABEL=sanitize bash scripts/build.sh build-asan -DQUORVALE_SANITIZE=address \
  -DCMAKE_BUILD_TYPE=Debug
end
# Leak detection and its suppressions are set by the tree for each of its tests.
begin "AddressSanitizer + UBSan tests"
UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan -L sanitize
end

# Fuzz targets (clang, libFuzzer with ASan + UBSan): seed corpora and short runs.
begin "fuzz build"
QUORVALE_TEST_LABEL=fuzz bash scripts/build.sh build-fuzz -DQUORVALE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
end
begin "fuzz runs"
run_ctest build-fuzz -L fuzz
end

begin "ThreadSanitizer build"
QUORVALE_TEST_LABEL=tsan bash scripts/build.sh build-tsan -DQUORVALE_SANITIZE=thread \
  -DCMAKE_BUILD_TYPE=Debug
end
begin "ThreadSanitizer tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L tsan
end

exit $status
