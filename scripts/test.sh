#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the sanitizer builds.
# Run as root on a fresh Debian 12 machine: it installs what it needs first.
# Each sanitizer and fuzz tree builds only what its label's tests run. They are built
# beside the plain tests, one after another, at idle priority (SCHED_IDLE): the tests spend
# much of their time waiting on timers, networks and windows, and an idle-priority build
# takes only the CPU they leave. At the end (also after a failure) the time of each stage
# is printed, with the machine's load then.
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
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
add_stage() {  # name seconds [what follows the load]
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  stages+=("$(printf '%-34s %7s  load %-5s %s' "$1" "$(mmss "$2")" "$load" "${3:-}")")
}
end() {
  add_stage "$stage_name" $(($(date +%s) - stage_start))
  stage_name=""
}
side_pid=""
kill_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
report() {
  local rc=$?
  [ -n "$stage_name" ] && end
  [ -n "$side_pid" ] && kill_tree "$side_pid"
  local total=$(($(date +%s) - run_start))
  echo "== stage times (min:s; $(nproc) cores, QUORVALE_JOBS=$jobs)"
  printf '%s\n' "${stages[@]}"
  printf '%-34s %7s\n' "whole run" "$(mmss "$total")"
  # Whatever a test or a build started and left running (a server, an X server, a bus, a
  # namespace) fails the run, by name, and is ended here.
  if [ -n "${QUORVALE_TEST_MARK:-}" ]; then
    echo "== left behind"
    if leftovers_find QUORVALE_TEST_MARK "$netns_record" 15; then
      echo "nothing"
    else
      leftovers_remove
      echo "test.sh: the tests left the above behind" >&2
      [ "$rc" != 0 ] || rc=1
    fi
    rm -f "$netns_record"
  fi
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

# From here on every process carries this run's mark, and every namespace is recorded.
. scripts/leftovers.sh
netns_record=$(mktemp /tmp/quorvale-test-netns.XXXXXX)
leftovers_mark QUORVALE_TEST_MARK "$netns_record"

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") || status=1
}

# Here a warning is an error, unlike a plain configure (a packager's newer compiler).
werror=(-DQUORVALE_WERROR=ON)

# The trees built beside the tests, in the order their tests run.
side=$here/build-side
trees=(asan fuzz tsan)
build_tree() {
  case $1 in
    asan) QUORVALE_TEST_LABEL=sanitize bash scripts/build.sh build-asan "${werror[@]}" \
      -DQUORVALE_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug ;;
    # Fuzz targets (clang, libFuzzer with ASan + UBSan): seed corpora and short runs.
    fuzz) QUORVALE_TEST_LABEL=fuzz bash scripts/build.sh build-fuzz "${werror[@]}" -DQUORVALE_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
    tsan) QUORVALE_TEST_LABEL=tsan bash scripts/build.sh build-tsan "${werror[@]}" \
      -DQUORVALE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug ;;
  esac
}
side_builds() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
  ionice -c 3 -p "$BASHPID" 2>/dev/null || true
  local tree start rc
  for tree in "${trees[@]}"; do
    start=$(date +%s)
    rc=0
    build_tree "$tree" >"$side/$tree.log" 2>&1 || rc=$?
    # Renamed into place: the waiting side never reads half a line.
    echo "$start $(date +%s) $rc" >"$side/$tree.part"
    mv "$side/$tree.part" "$side/$tree.done"
    [ "$rc" -eq 0 ] || return 0
  done
}
# Waits for a tree built beside, shows its output and counts its build as a stage.
wait_tree() {  # tree title
  local waited_from
  waited_from=$(date +%s)
  echo "== $2 (beside the tests)"
  while [ ! -e "$side/$1.done" ]; do
    if ! kill -0 "$side_pid" 2>/dev/null && [ ! -e "$side/$1.done" ]; then
      echo "test.sh: the builds beside the tests ended before $2" >&2
      exit 1
    fi
    sleep 1
  done
  cat "$side/$1.log"
  local start stop rc now
  read -r start stop rc <"$side/$1.done"
  now=$(date +%s)
  add_stage "$2" $((stop - start)) "beside, waited $(mmss $((now - waited_from)))"
  [ "$rc" -eq 0 ] || exit "$rc"
}

begin "plain build"
# A tree that ./run configured first has no tests yet.
bash scripts/build.sh build -DQUORVALE_TESTS=ON "${werror[@]}"
end

rm -rf "$side"
mkdir -p "$side"
side_builds &
side_pid=$!

begin "plain tests"
run_ctest build
end

wait_tree asan "AddressSanitizer + UBSan build"
# Leak detection and its suppressions are set by the tree for each of its tests.
begin "AddressSanitizer + UBSan tests"
UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan -L sanitize
end

wait_tree fuzz "fuzz build"
begin "fuzz runs"
run_ctest build-fuzz -L fuzz
end

wait_tree tsan "ThreadSanitizer build"
begin "ThreadSanitizer tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L tsan
end

exit $status
