#!/usr/bin/env bash
# Calls the host's user answers, between two whole installations driven only through their
# windows: "接受", then the "being controlled" window with the controller's id and the
# elapsed time, whose "断开" ends the call on both sides; a refusal with "拒绝"; an id
# nobody logged in with.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init answer
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_start_both
CTL_ID=$(e2e_own_id ctl) || e2e_die "the controller stored no id in its config.db"
e2e_type_remote_id "$HOST_ID"

# No password: the host's user, at work in another program that covers the screen, sees
# the request come to the front and asks for attention; accepts with "接受"; the host's
# window shows who controls it and for how long, and its "断开" ends the call on both sides.
e2e_host_covered
e2e_click_connect
e2e_dialog_view ctl waiting || e2e_die "no waiting view"
e2e_dialog_view host request || e2e_die "no request view on the host"
e2e_shot host request
e2e_request_noticed
e2e_dialog_button host left
e2e_video_window 30 || e2e_die "no video window after the host accepted"
e2e_window host 正在被远控中 20 || e2e_die "no \"being controlled\" window after accepting"
CX=$WX CY=$WY
# The window can show before its page has painted the id: a bounded wait.
e2e_find host 7c7c7c 40 $((CX + 60)) $((CY + 82)) 250 22 40 10 || e2e_fail "the host's window names no one"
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
