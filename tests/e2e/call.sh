#!/usr/bin/env bash
# A call between two whole installations, driven only through their windows: the id typed
# digit by digit and regrouped, a wrong then the right password, the host's screen on the
# controller, mouse and keys reaching a client on the host, full screen and the hang-up
# from the video window's end button. (Answered calls are e2e.answer, the waiting view's
# countdown e2e.countdown.)
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init call
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_host_desktop
e2e_start_both
e2e_host_password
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

# The caption's options tool: its tooltip, on the screen as a screenshot tool takes it,
# shows its text; the panel it opens has no black region (the tooltip, which would lie over
# the panel's first row, is gone while the panel is open). The tool closes the panel again.
e2e_find ctl bcbcbc 40 $((VX + VW / 3)) "$VY" $((VW / 3)) 60 20 5 || e2e_die "no caption tools"
tool_x=$((FX + 10)) tool_y=$((FY + FH / 2))
e2e_x ctl move "$tool_x" "$tool_y"
e2e_x ctl move $((tool_x + 1)) $((tool_y + 1))
small_window() { e2e_x ctl windows | awk '$4 < 300 && $5 < 100' | tail -1; }
tip=
for _ in $(seq 30); do
  tip=$(small_window)
  [ -n "$tip" ] && break
  sleep 0.2
done
if [ -n "$tip" ]; then
  read -r _ tx ty tw th _ <<< "$tip"
  e2e_shot ctl options-tooltip
  # Light text on the tooltip's dark ground.
  lit=$(e2e_share ctl "$tx" "$ty" "$tw" "$th" 70)
  awk -v l="${lit:-1}" 'BEGIN { exit !(l < 0.98) }' || e2e_fail "the options tool's tooltip shows no text"
else
  e2e_fail "no tooltip for the options tool"
fi
e2e_x ctl click "$tool_x" "$tool_y"
e2e_x ctl move $((tool_x + 1)) $((tool_y + 1))
panel_x=$((VX + VW / 2 - 170)) panel_y=$((VY + 60))
e2e_find ctl 555555 20 $((panel_x + 90)) $((panel_y + 61)) 240 26 20 10 ||
  e2e_die "the options panel did not open"
# Time for a tooltip to come back, as it did before.
sleep 1.5
e2e_shot ctl options-panel
black=$(e2e_share ctl "$panel_x" "$panel_y" 340 150 2)
awk -v b="${black:-1}" 'BEGIN { exit !(b < 0.005) }' ||
  e2e_fail "a black region over the options panel (${black:-?} of it black)"
e2e_x ctl click "$tool_x" "$tool_y"
e2e_x ctl move $((VX + 20)) $((VY + VH - 20))
for _ in $(seq 25); do
  e2e_has ctl 555555 20 $((panel_x + 90)) $((panel_y + 61)) 240 26 20 || break
  sleep 0.2
done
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

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
