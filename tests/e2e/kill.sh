#!/usr/bin/env bash
# One side's program is killed mid-call (SIGKILL: no end of the call goes out, its data
# channels stay open as far as the other side knows): the other side ends the call when its
# connection fails, on each side. The host's "being controlled" window closes, the
# controller's video window closes, and each says "对方退出协助!".
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
# The connection's own failure time: WebRTC gives a pair up when it has received nothing
# for 30 s; the rest is the states' hand-over and the windows closing.
KILL_LIMIT=35
e2e_init kill
e2e_password_pair

for killed in ctl host; do
  staying=host
  [ "$killed" = host ] && staying=ctl
  e2e_call_up
  e2e_quit "$killed" kill
  e2e_quit_done kill
  e2e_end_seen "$staying" "$KILL_LIMIT" "$killed-killed"
  [ "$killed" = ctl ] && e2e_restart ctl
done

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
