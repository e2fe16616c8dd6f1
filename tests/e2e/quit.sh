#!/usr/bin/env bash
# One side's program quits mid-call, by SIGTERM and by its main window's close, on each side:
# it unbinds with a silent end of the call, and the other side ends the call as for a
# hang-up within seconds (the host's "being controlled" window closes, the controller's video
# window closes) and says "对方退出协助!". (A program killed outright is e2e.kill.)
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init quit
e2e_password_pair

for quitting in ctl host; do
  staying=host
  [ "$quitting" = host ] && staying=ctl
  for how in term close; do
    e2e_call_up
    e2e_shot ctl "call-before-$quitting-$how"
    e2e_quit "$quitting" "$how"
    # Measured 0.8 to 1.5 s alone, up to 2.8 s beside other tests: 3 s keeps a margin.
    e2e_end_seen "$staying" 3 "$quitting-$how"
    e2e_quit_done "$how"
    e2e_restart "$quitting"
  done
done

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
