#!/usr/bin/env bash
# Calls between two whole installations, driven only through their windows: the id typed
# digit by digit and regrouped, a wrong then the right password, the host's screen on the
# controller, mouse and keys reaching a client on the host, the hang-up from the video
# window; a call the host's user accepts and ends with "断开"; a refusal; an offline id;
# (The waiting view's countdown is e2e.countdown.)
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init call
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
: > "$E2E_DIR/desktop.log"
netns_spawn host env DISPLAY="${E2E_DISPLAY[host]}" "$E2E_XDRIVE" desktop "$E2E_DIR/desktop.log"
e2e_start host
e2e_start ctl

e2e_main host
e2e_main ctl
HOST_ID=$(e2e_own_id host) || e2e_die "the host stored no id in its config.db"
PASSWORD=$(e2e_own_password host) || e2e_die "the host's keyring holds no access password"
CTL_ID=$(e2e_own_id ctl) || e2e_die "the controller stored no id in its config.db"
e2e_log "host $HOST_ID, controller $CTL_ID"
e2e_shot ctl home

# The id typed digit by digit is regrouped as it grows; the field's text, copied with the
# keyboard, is what the user sees.
e2e_type_remote_id "$HOST_ID"
typed=$(e2e_copy_remote_id)
want="${HOST_ID:0:3} ${HOST_ID:3:3} ${HOST_ID:6}"
[ "$typed" = "$want" ] || e2e_fail "the typed id reads \"$typed\", wanted \"$want\""
e2e_connect_button_shown || e2e_fail "no \"远程桌面\" button after $HOST_ID"
e2e_shot ctl typed-id

# "远程桌面", a wrong password: the error line; then the right one: the call.
e2e_click_connect
e2e_dialog_view ctl waiting || e2e_die "no waiting view"
e2e_shot ctl waiting
e2e_password "wrong${PASSWORD}"
e2e_find ctl e5393f 60 $((DX + 60)) $((DY + 162)) 250 26 20 10 ||
  e2e_fail "no error line after a wrong password"
e2e_shot ctl wrong-password
e2e_password "$PASSWORD"
e2e_video_window 30 || e2e_die "no video window after the right password"
e2e_window host 正在被远控中 20 || e2e_fail "no \"being controlled\" window on the host"
e2e_shot host controlled-by-password

# The host's screen on the controller: its desktop's green, then input from the controller.
e2e_find ctl 00c000 60 "$VX" $((VY + 60)) "$VW" $((VH - 60)) 5000 20 ||
  e2e_die "the host's screen does not show in the video window"
PX=$FX PY=$FY PW=$FW PH=$FH
e2e_shot ctl host-screen
# A point of the host's desktop clear of the host's own windows.
read -r hw hh <<< "$(e2e_screen_size host)"
hx=60 hy=$((hh - 60))
cx=$((PX + hx * PW / hw)) cy=$((PY + hy * PH / hh))
e2e_x ctl click "$cx" "$cy"
e2e_wait_line "$E2E_DIR/desktop.log" "^button 1 " 10 || e2e_fail "the click did not reach the host"
read -r _ _ gx gy <<< "$(grep '^button 1 ' "$E2E_DIR/desktop.log" | tail -1)"
if [ $((gx - hx)) -lt -12 ] || [ $((gx - hx)) -gt 12 ] || [ $((gy - hy)) -lt -12 ] ||
   [ $((gy - hy)) -gt 12 ]; then
  e2e_fail "the click landed at $gx,$gy on the host, wanted about $hx,$hy"
fi
e2e_find ctl 0000e0 60 "$PX" "$PY" "$PW" "$PH" 5000 15 ||
  e2e_fail "the host's desktop turned blue, the controller did not see it"
e2e_shot ctl after-click
e2e_x ctl key Shift_L q w e
e2e_wait_line "$E2E_DIR/desktop.log" "^key e" 10 || e2e_fail "keys did not reach the host"
keys=$(sed -n 's/^key \(.\)$/\1/p' "$E2E_DIR/desktop.log" | tr -d '\n')
[ "$keys" = qwe ] || e2e_fail "the host received the keys \"$keys\", wanted \"qwe\""

# Full screen, and there its end button ends the call on both sides.
e2e_full_screen || e2e_fail "the video window did not go full screen"
e2e_shot ctl full-screen
e2e_end_from_video_window || e2e_fail "no end button in the video window"
e2e_video_window_gone 15 || e2e_fail "the video window stayed open after the hang-up"
e2e_x host wait-no-window 正在被远控中 15 || e2e_fail "the host's window stayed after the hang-up"
e2e_shot ctl hung-up
e2e_shot host hung-up

# No password: the host's user accepts with "接受"; the host's window shows who controls it
# and for how long, and its "断开" ends the call on both sides.
e2e_click_connect
e2e_dialog_view ctl waiting || e2e_die "no waiting view for the second call"
e2e_dialog_view host request || e2e_die "no request view on the host"
e2e_shot host request
e2e_dialog_button host left
e2e_video_window 30 || e2e_die "no video window after the host accepted"
e2e_window host 正在被远控中 20 || e2e_die "no \"being controlled\" window after accepting"
CX=$WX CY=$WY
e2e_has host 7c7c7c 40 $((CX + 60)) $((CY + 82)) 250 22 40 || e2e_fail "the host's window names no one"
e2e_shot host being-controlled
e2e_elapsed_changed "$CX" "$CY" || e2e_fail "the elapsed time did not move"
e2e_find host ed4637 40 "$CX" "$CY" 380 210 200 5 || e2e_die "no \"断开\" button"
e2e_x host click $((FX + FW / 2)) $((FY + FH / 2))
e2e_x host wait-no-window 正在被远控中 15 || e2e_fail "\"断开\" left the host's window open"
e2e_video_window_gone 15 || e2e_fail "\"断开\" left the controller's video window open"
e2e_shot ctl host-disconnected
e2e_dialog_view ctl info 10 || e2e_fail "the controller's dialog did not say \"对方退出协助!\""
e2e_shot ctl host-quit
e2e_dialog_button ctl left
e2e_x ctl wait-no-window 连接 10 || e2e_fail "\"确定\" left the dialog open"

# A refusal: the controller's dialog turns into the retry view.
e2e_click_connect
e2e_dialog_view host request || e2e_die "no request view for the refused call"
e2e_dialog_button host right
e2e_dialog_view ctl retry || e2e_fail "no retry view after the refusal"
e2e_shot ctl refused
e2e_dialog_button ctl right
e2e_x ctl wait-no-window 连接 10 || e2e_fail "\"关闭\" left the dialog open"

# An id nobody logged in with.
offline=$((HOST_ID + 1))
[ "$offline" = "$CTL_ID" ] && offline=$((HOST_ID + 2))
e2e_clear_remote_id
e2e_type_remote_id "$offline"
e2e_click_connect
e2e_dialog_view ctl info || e2e_fail "no \"对方ID不存在或不在线!\" view for an offline id"
e2e_shot ctl offline
e2e_dialog_button ctl left
e2e_x ctl wait-no-window 连接 10 || e2e_fail "\"确定\" left the dialog open"

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
