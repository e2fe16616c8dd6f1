#!/usr/bin/env bash
# The call road once with TURN only: the two sides' subnets are joined by a router that
# does not forward, so their own addresses cannot reach each other; coturn on the router
# relays. The programs read the TURN server from their settings (QUORVALE_TURN_HOST, _USER,
# _PASSWORD). Password call, the host's screen on the controller, a click reaching the
# host, the hang-up.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init turn
command -v turnserver > /dev/null || { echo "e2e: coturn (turnserver) is missing; skipped"; exit 77; }
e2e_network off
e2e_signaling
netns_reaches ctl 203.0.113.2 && e2e_die "the controller reaches the host's address: not TURN only"
TURN_PASS=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
netns_spawn sig turnserver -n --no-cli --no-tls --no-dtls --lt-cred-mech \
  --realm=quorvale.test --user="e2e:$TURN_PASS" --listening-port=3478 \
  --listening-ip=198.51.100.1 --listening-ip=203.0.113.1 --relay-ip=198.51.100.1 \
  --pidfile="$E2E_DIR/turnserver.pid" --userdb="$E2E_DIR/turndb" \
  --verbose --log-file=stdout --no-stdout-log > "$E2E_DIR/turnserver.log" 2>&1
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_host_desktop
TURN=(QUORVALE_TURN_USER=e2e QUORVALE_TURN_PASSWORD="$TURN_PASS")
e2e_start host QUORVALE_TURN_HOST=203.0.113.1 "${TURN[@]}"
e2e_start ctl QUORVALE_TURN_HOST=198.51.100.1 "${TURN[@]}"
e2e_both_shown
e2e_host_password

e2e_password_call 40 || e2e_die "no video window over TURN"
e2e_find ctl 00c000 60 "$VX" $((VY + 60)) "$VW" $((VH - 60)) 5000 30 ||
  e2e_die "the host's screen does not show in the video window over TURN"
PX=$FX PY=$FY PW=$FW PH=$FH
e2e_shot ctl host-screen-over-turn
read -r hw hh <<< "$(e2e_screen_size host)"
e2e_x ctl click $((PX + 60 * PW / hw)) $((PY + (hh - 60) * PH / hh))
e2e_wait_line "$E2E_DIR/desktop.log" "^button 1 " 10 || e2e_fail "the click did not reach the host"
e2e_find ctl 0000e0 60 "$PX" "$PY" "$PW" "$PH" 5000 15 ||
  e2e_fail "the host's desktop turned blue, the controller did not see it"
for request in ALLOCATE CREATE_PERMISSION; do
  grep -q "$request processed, success" "$E2E_DIR/turnserver.log" ||
    e2e_fail "coturn logged no $request: the call did not go through it"
done
e2e_shot ctl after-click-over-turn

e2e_full_screen || e2e_fail "the video window did not go full screen"
e2e_end_from_video_window || e2e_fail "no end button in the video window"
e2e_video_window_gone 15 || e2e_fail "the video window stayed open after the hang-up"
e2e_x host wait-no-window 正在被远控中 15 || e2e_fail "the host's window stayed after the hang-up"

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
