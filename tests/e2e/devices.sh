#!/usr/bin/env bash
# The recent-devices card between two whole installations: a password that proved right is
# remembered in the controller's keyring, never in its config.db; after a restart of the
# controller (keyring kept) the card lists the host, and connecting from it needs no typing.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init devices
e2e_password_pair

# The first card of the list: 236 x 132 at (100, 273) of the main window; its connect
# button shows at the right of its bar while the pointer is over it.
CARD_X=100 CARD_Y=273 GO_X=313 GO_Y=383
card_shown() {
  e2e_main ctl
  e2e_has ctl 7f8cff 40 $((MX + CARD_X)) $((MY + CARD_Y)) 236 132 300
}

e2e_password_call 30 || e2e_die "no video window after the right password"
e2e_full_screen || e2e_die "the video window did not go full screen"
e2e_end_from_video_window || e2e_die "no end button in the video window"
e2e_video_window_gone 15 || e2e_fail "the video window stayed open after the hang-up"

remembered=$(e2e_in ctl secret-tool lookup item "device:$HOST_ID" 2> /dev/null)
[ "$remembered" = "$PASSWORD" ] || e2e_fail "the controller's keyring does not hold the host's password"

e2e_stop ctl
E2E_MAIN[ctl]=
e2e_start ctl
e2e_main ctl
# The list is filled once the store has opened.
for _ in $(seq 50); do card_shown && break; sleep 0.2; done
card_shown || e2e_fail "no card for the host after the restart"
e2e_shot ctl card-after-restart

e2e_x ctl move $((MX + CARD_X + 118)) $((MY + CARD_Y + 60))
e2e_x ctl move $((MX + GO_X)) $((MY + GO_Y))
sleep 0.3
e2e_shot ctl card-hovered
e2e_x ctl click $((MX + GO_X)) $((MY + GO_Y))
e2e_video_window 30 || e2e_fail "connecting from the card did not reach the host"
if e2e_window host 连接 1 2> /dev/null; then
  e2e_fail "the host was asked to accept: the remembered password was not used"
fi
e2e_window host 正在被远控中 20 || e2e_fail "no \"being controlled\" window on the host"
e2e_shot ctl connected-from-card

db=$(e2e_in ctl bash -c 'echo "$XDG_DATA_HOME/quorvale/config.db"')
[ -f "$db" ] || e2e_die "the controller has no config.db"
stored=$(sqlite3 "$db" "SELECT devPwd FROM config")"|"$(sqlite3 "$db" "SELECT count(*) FROM nodes WHERE pwd <> ''")
[ "$stored" = "|0" ] || e2e_fail "config.db holds a password: $stored"
own=$(e2e_own_password ctl)
for secret in "$PASSWORD" "$own"; do
  grep -qaF -- "$secret" "$db"* && e2e_fail "a password is written in config.db"
done
[ "$(sqlite3 "$db" "SELECT count(*) FROM nodes WHERE id = '$HOST_ID'")" = 1 ] ||
  e2e_fail "config.db has no row for the host"

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
