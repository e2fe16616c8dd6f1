#!/usr/bin/env bash
# One side's program is killed mid-call (SIGKILL: no end of the call goes out, its data
# channels stay open as far as the other side knows): the other side ends the call when its
# connection fails, on each side. The host's "being controlled" window closes, the
# controller's video window closes, and each says "对方退出协助!".
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
# The connection's own failure time: WebRTC fails a connection whose checks have gone
# unanswered for 15 s (measured here: 16 to 17 s to the closed window); the rest is margin
# for a loaded machine.
KILL_LIMIT=25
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
