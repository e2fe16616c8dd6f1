#!/usr/bin/env bash
# The program started again for the same user and home folder: the running one's main
# window comes to the front and the second start exits 0, without a second login and
# without touching the running one's log. A running one that hangs still lets a second
# start end, with a clear message; one that was killed leaves nothing that blocks the next.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init second_start
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000

# A second start on the side's display, in the foreground; its status in STATUS, its
# output in SECOND_OUT. Bounded: a start that does not end is killed (status 124).
second_start() {
  SECOND_OUT=$E2E_DIR/second.$1.log
  e2e_in ctl env DISPLAY="${E2E_DISPLAY[ctl]}" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    QUORVALE_SIGNALING_URL="wss://198.51.100.1:8443" QUORVALE_CA_FILE="$E2E_DIR/certs/ca.crt" \
    QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= timeout -s KILL 30 "$E2E_PROGRAM" \
    > "$SECOND_OUT" 2>&1
  STATUS=$?
  e2e_log "second start ($1): status $STATUS, said: $(tr '\n' ' ' < "$SECOND_OUT")"
}
logins() { grep -c "signaling: login $CTL_ID " "$E2E_DIR/signaling.log"; }
log_inode() { e2e_in ctl bash -c 'stat -c %i "$HOME"/.quorvale/data/log/quorvale_0'; }
# The main window's own pixels: its white panels, not the green client over it.
main_in_front() {
  e2e_main ctl
  e2e_has ctl ffffff 2 "$MX" "$MY" 880 600 40000
}

e2e_start ctl
e2e_main ctl
CTL_ID=$(e2e_own_id ctl) || e2e_die "the program stored no id in its config.db"
for _ in $(seq 100); do [ "$(logins)" = 1 ] && break; sleep 0.2; done
[ "$(logins)" = 1 ] || e2e_die "the program did not log in once: $(grep login "$E2E_DIR/signaling.log")"
inode=$(log_inode) || e2e_die "the running program has no log file"

# Another program's full-screen window over the main window.
netns_spawn ctl env DISPLAY="${E2E_DISPLAY[ctl]}" "$E2E_XDRIVE" desktop "$E2E_DIR/desktop.log"
e2e_find ctl 00c000 10 "$MX" "$MY" 880 600 100000 10 || e2e_die "the green window did not cover it"
main_in_front && e2e_die "the main window still shows over the green window"
e2e_shot ctl covered

second_start handed-over
[ "$STATUS" = 0 ] || e2e_fail "the second start ended with $STATUS, wanted 0"
grep -q "already running" "$SECOND_OUT" || e2e_fail "the second start did not say it hands over"
for _ in $(seq 50); do main_in_front && break; sleep 0.2; done
main_in_front || e2e_fail "the main window did not come to the front"
e2e_shot ctl in-front
e2e_running ctl || e2e_die "the running program ended"
[ "$(logins)" = 1 ] || e2e_fail "logged in $(logins) times with $CTL_ID, wanted once"
[ "$(log_inode)" = "$inode" ] || e2e_fail "the running program's log file was replaced"

# A running program that does not answer (stopped): the second start still ends.
kill -STOP "${E2E_PID[ctl]}"
second_start stopped
kill -CONT "${E2E_PID[ctl]}"
[ "$STATUS" = 1 ] || e2e_fail "against a stopped program the second start ended with $STATUS, wanted 1"
grep -q "did not answer" "$SECOND_OUT" || e2e_fail "the second start did not say the first does not answer"

# Killed: its lock goes with it, its socket file stays and does not matter.
e2e_quit ctl kill
e2e_quit_done kill
e2e_in ctl bash -c 'test -S "$XDG_RUNTIME_DIR"/quorvale-*/instance.sock' ||
  e2e_fail "the killed program left no socket file: the case is not tested"
e2e_start ctl
e2e_main ctl
e2e_shot ctl restarted
second_start after-kill
[ "$STATUS" = 0 ] || e2e_fail "after a kill, a second start ended with $STATUS, wanted 0"
e2e_running ctl || e2e_fail "the program started after the kill ended"

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
