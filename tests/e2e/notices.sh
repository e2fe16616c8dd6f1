#!/usr/bin/env bash
# What the whole program tells its user when something outside it is wrong, driven through
# its window and read from its log at the default severity: a start under Xwayland says in
# the main window's banner what is served; an installation whose secret was lost (its file
# removed) is refused its bound id and says that the id is held by another installation, not
# that the network is away; no server at the address and a server whose certificate is not
# trusted are logged with their cause.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init notices
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000

# The banner's pink (ui/css/index.css) over most of its 320 x 40 box.
banner_shown() {
  e2e_main ctl
  e2e_find ctl f8cac6 6 "$MX" "$MY" 880 600 6000 "${1:-20}"
}
# The next start maps a main window of its own.
stop_ctl() {
  e2e_stop ctl
  unset "E2E_MAIN[ctl]"
}
program_log() { e2e_in ctl bash -c 'cat "$HOME"/.quorvale/data/log/quorvale_0 2> /dev/null'; }
# wait_log TEXT: the program's log file holds TEXT (bounded).
wait_log() {
  local _
  for _ in $(seq 100); do
    program_log | grep -qF -- "$1" && return 0
    sleep 0.2
  done
  return 1
}

# Under Xwayland: WAYLAND_DISPLAY beside DISPLAY is how the program tells.
e2e_start ctl WAYLAND_DISPLAY=quorvale-e2e-no-such-socket
banner_shown || e2e_fail "no banner at a start under Xwayland"
e2e_shot ctl xwayland-banner
wait_log "only X11 windows are captured" || e2e_fail "the Xwayland notice is not in the log"
CTL_ID=$(e2e_own_id ctl) || e2e_die "the program stored no id in its config.db"
for _ in $(seq 100); do grep -q "login $CTL_ID " "$E2E_DIR/signaling.log" && break; sleep 0.2; done
grep -q "login $CTL_ID " "$E2E_DIR/signaling.log" || e2e_die "the program did not log in"
stop_ctl

# Its secret lost: the server keeps the id for the secret it was bound with.
e2e_in ctl bash -c 'rm "$HOME"/.quorvale/data/installation_secret' ||
  e2e_die "no installation secret in the data folder"
e2e_start ctl
wait_log "login refused: the id is bound to another installation" ||
  e2e_fail "the refused login is not in the log"
banner_shown || e2e_fail "no banner for the id held by another installation"
e2e_shot ctl id-held-banner
stop_ctl

# No server at the address, then a server that the program's CA file does not vouch for.
e2e_start ctl QUORVALE_SIGNALING_URL=wss://198.51.100.1:8444
wait_log "websocket failed: Connection refused" || e2e_fail "no line says the connection was refused"
stop_ctl
sh "$E2E_SOURCE/tools/signaling/make-certs.sh" "$E2E_DIR/other-certs" IP:198.51.100.1 \
  > "$E2E_DIR/other-certs.log" 2>&1 || e2e_die "make-certs: $(cat "$E2E_DIR/other-certs.log")"
e2e_start ctl QUORVALE_CA_FILE="$E2E_DIR/other-certs/ca.crt"
wait_log "server certificate not verified" || e2e_fail "no line says the certificate is not trusted"
stop_ctl

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
