#!/usr/bin/env bash
# The test command's check of what a run left running (scripts/leftovers.sh): it finds a
# daemon that left its parent, a process inside a namespace and a namespace the run made,
# names each, ends them; it counts nothing of another run beside it, nor the checking shell.
# Usage: leftovers.sh SOURCE_DIR (the namespace cases need root and are skipped without it)
set -uo pipefail
src=$1
. "$src/scripts/leftovers.sh"
tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
others=()
trap 'for p in "${others[@]}"; do kill "$p" 2> /dev/null; done; rm -rf "$tmp"' EXIT

# Another run's daemon, with a mark of its own: never counted here.
(leftovers_mark QUORVALE_RUN_MARK "$tmp/other.netns" && exec setsid sleep 300) &
others+=($!)

leftovers_mark QUORVALE_RUN_MARK "$tmp/netns"
leftovers_find QUORVALE_RUN_MARK "$tmp/netns" 1 > "$tmp/out" || fail "a fresh run has leftovers: $(cat "$tmp/out")"

# A daemon: forked away into a session of its own, its parent gone.
setsid -f sleep 301 < /dev/null > /dev/null 2>&1
# A process whose working folder is the run's, ended in time (a server told to stop): not
# left over once it has ended within the wait.
(cd "$tmp" && exec sleep 1) &
leftovers_find QUORVALE_RUN_MARK "$tmp/netns" 3 > "$tmp/out" && fail "the daemon was not found"
grep -q "left running: process [0-9]*: sleep 301 " "$tmp/out" || fail "the daemon is not named: $(cat "$tmp/out")"
grep -q "sleep 1 \|sleep 300" "$tmp/out" && fail "counted what is not left over: $(cat "$tmp/out")"
[ "$(grep -c . "$tmp/out")" = 1 ] || fail "more than the daemon: $(cat "$tmp/out")"
leftovers_remove
pgrep -fx "sleep 301" > /dev/null && fail "the daemon still runs after leftovers_remove"
leftovers_find QUORVALE_RUN_MARK "$tmp/netns" 2 > "$tmp/out" || fail "left after removal: $(cat "$tmp/out")"

if [ "$(id -u)" = 0 ]; then
  (
    . "$src/tests/support/netns.sh"
    netns_init || exit 1
    netns_add kept
    # Left as a test killed mid-way leaves it: the namespace and a process inside it.
    trap - EXIT INT TERM HUP
    ip netns exec "$(netns_name kept)" setsid -f sleep 302 < /dev/null > /dev/null 2>&1
    echo "$(netns_name kept)" > "$tmp/name"
  )
  name=$(cat "$tmp/name")
  grep -qxF "$name" "$tmp/netns" || fail "netns.sh did not record $name"
  grep -qxF "$name" "$tmp/other.netns" && fail "$name was recorded for the other run"
  leftovers_find QUORVALE_RUN_MARK "$tmp/netns" 1 > "$tmp/out" && fail "the namespace was not found"
  grep -q "left behind: network namespace $name " "$tmp/out" || fail "$name is not named: $(cat "$tmp/out")"
  grep -q "left running: process [0-9]*: sleep 302 " "$tmp/out" ||
    fail "the process in $name is not named: $(cat "$tmp/out")"
  leftovers_remove
  ip netns list | grep -q "^$name\b" && fail "$name is still there after leftovers_remove"
  leftovers_find QUORVALE_RUN_MARK "$tmp/netns" 2 > "$tmp/out" || fail "left after removal: $(cat "$tmp/out")"
else
  echo "not root: the namespace cases are skipped"
fi

kill -0 "${others[0]}" 2> /dev/null || fail "the other run's daemon was ended"
[ $failures = 0 ] && echo "leftovers: passed"
exit $((failures > 0))
