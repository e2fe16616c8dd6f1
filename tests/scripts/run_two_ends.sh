#!/usr/bin/env bash
# `./run --two` ended each way a user ends it leaves nothing behind: Ctrl-C (SIGINT to its
# process group), SIGTERM to the group, SIGTERM to the script alone, and SIGHUP (a closed
# terminal: to the group; and to the script alone). Each time both installations run
# first, with whatever they started (a session bus, the accessibility bus, web processes);
# then the namespaces, the server, the programs and those buses must all be gone.
# Needs root (network namespaces) and the tree that ./run builds (build/ in the source
# tree, already built: the test command's plain build).
set -uo pipefail
src=${QUORVALE_SOURCE_DIR:?}
[ "$(id -u)" = 0 ] || { echo "run_two_ends: needs root (network namespaces); skipped"; exit 77; }
if [ "$(cd "${QUORVALE_BINARY_DIR:-.}" && pwd)" != "$src/build" ]; then
  echo "run_two_ends: ./run builds build/ in the source tree, this tree is elsewhere; skipped"
  exit 77
fi
for tool in Xvfb xdotool ip; do
  command -v "$tool" > /dev/null || { echo "run_two_ends: $tool is missing"; exit 1; }
done
. "$src/scripts/leftovers.sh"

tmp=$(mktemp -d /tmp/quorvale-run-ends.XXXXXX)
record=${QUORVALE_NETNS_RECORD:-}
xvfb=
run_pid=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  # Should the test itself be cut short: nothing of a run goes on after it.
  if [ -n "$run_pid" ]; then
    kill -TERM "$run_pid" 2> /dev/null
    leftovers_find QUORVALE_RUN_ENDS_MARK "$tmp/netns" 10 > /dev/null || leftovers_remove
  fi
  [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null; }
  rm -rf "$tmp"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A random high display number, retried when taken (as tests/e2e/harness.sh does).
for attempt in $(seq 10); do
  number=$((300 + RANDOM % 700))
  [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
  Xvfb ":$number" -screen 0 1920x1080x24 -noreset -nolisten tcp > "$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  for i in $(seq 100); do
    [ -S "/tmp/.X11-unix/X$number" ] && break
    kill -0 "$xvfb" 2> /dev/null || break
    sleep 0.1
  done
  [ -S "/tmp/.X11-unix/X$number" ] &&
    [ "$(tr -d ' \n' < "/tmp/.X$number-lock" 2> /dev/null)" = "$xvfb" ] && break
  kill "$xvfb" 2> /dev/null
  wait "$xvfb" 2> /dev/null
  xvfb=
done
[ -n "$xvfb" ] || { echo "FAIL: no X server could be started"; exit 1; }
display=:$number

# Both main windows are up (the programs' buses start before their windows map).
both_up() {
  [ "$(DISPLAY=$display xdotool search --onlyvisible --name '^quorvale$' 2> /dev/null | wc -l)" -ge 2 ]
}

# end_way NAME SIGNAL TARGET(group|script) STATUS
end_way() {
  local name=$1 signal=$2 target=$3 status=$4 i rc
  local runtime=$tmp/$name
  mkdir -m 700 "$runtime"
  QUORVALE_NETNS_RECORD=$record
  leftovers_mark QUORVALE_RUN_ENDS_MARK "$tmp/netns"
  # Its own session and process group, as from a terminal of its own.
  (cd "$src" && exec setsid env DISPLAY="$display" XDG_RUNTIME_DIR="$runtime" \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 ./run --two) > "$tmp/$name.log" 2>&1 &
  run_pid=$!
  for i in $(seq 900); do
    both_up && break
    kill -0 "$run_pid" 2> /dev/null || break
    sleep 0.2
  done
  if ! both_up; then
    fail "$name: the two installations did not come up: $(tail -15 "$tmp/$name.log")"
    return
  fi
  leftovers_scan QUORVALE_RUN_ENDS_MARK "$tmp/netns"
  local before=${#LEFTOVER_PIDS[@]} namespaces=${#LEFTOVER_NAMESPACES[@]} pid buses=0
  for pid in "${LEFTOVER_PIDS[@]}"; do
    [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = dbus-daemon ] && buses=$((buses + 1))
  done
  echo "$name: ./run --two runs as $run_pid with $before processes ($buses session buses)" \
    "and $namespaces namespaces; SIG$signal to the $target"
  [ "$namespaces" = 3 ] || fail "$name: ./run --two made $namespaces namespaces, not 3"
  if [ "$target" = group ]; then
    kill "-$signal" -- "-$run_pid"
  else
    kill "-$signal" "$run_pid"
  fi
  for i in $(seq 300); do
    kill -0 "$run_pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$run_pid" 2> /dev/null; then
    fail "$name: ./run --two still runs 30 s after SIG$signal"
  else
    wait "$run_pid"
    rc=$?
    [ "$rc" = "$status" ] || fail "$name: ./run --two ended with status $rc, not $status"
  fi
  if ! leftovers_find QUORVALE_RUN_ENDS_MARK "$tmp/netns" 10; then
    fail "$name: SIG$signal to the $target left the above behind"
    leftovers_remove
  fi
  run_pid=
}

end_way ctrl-c INT group 130
end_way term-group TERM group 143
end_way term-script TERM script 143
end_way hup-group HUP group 129
end_way hup-script HUP script 129

if [ $failures = 0 ]; then
  echo "run_two_ends: all five ways left nothing behind"
  exit 0
fi
echo "run_two_ends: $failures failures"
exit 1
