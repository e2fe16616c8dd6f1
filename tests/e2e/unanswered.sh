#!/usr/bin/env bash
# A call that one side leaves before the host's user has answered it, between two whole
# installations: the caller killed (SIGKILL) or cut off (its link down) while the host's
# request dialog asks, and the host killed or cut off while the controller's dialog waits.
# The host's request dialog closes and no "being controlled" window opens for the caller
# that is gone; the controller's dialog says "对端已下线!" instead of counting to its 60 s.
# Each case logs how long the change took from the kill or the cut.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
# A cut link is seen when the connection's checks go unanswered (WebRTC's consent, up to
# about 30 s); the rest is margin for a loaded machine.
LIMIT=45
e2e_init unanswered
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_start_both

declare -A DONE=([kill]=killed [cut]="cut off")

# Milliseconds since START, a value of $EPOCHREALTIME.
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# A call without a password, up to the host's request view and the controller's waiting view.
request_up() {
  e2e_clear_remote_id
  e2e_type_remote_id "$HOST_ID"
  e2e_click_connect
  e2e_dialog_view ctl waiting || e2e_die "$1: no waiting view"
  e2e_dialog_view host request || e2e_die "$1: no request view on the host"
  e2e_shot host "$1-request"
}

# gone SIDE kill|cut: the side's program killed, or its link set down (its program goes on,
# unreachable). Sets GONE_START.
gone() {
  GONE_START=$EPOCHREALTIME
  if [ "$2" = kill ]; then
    e2e_quit "$1" kill
  else
    ip -n "$(netns_name "$1")" link set v0 down || e2e_die "could not cut $1 off"
  fi
}

# back SIDE kill|cut: the side's program running again, with its link up (the same address,
# so the same id). A cut side's program is ended first: it has lost its server meanwhile.
back() {
  if [ "$2" = cut ]; then
    local gateway=198.51.100.1
    [ "$1" = host ] && gateway=203.0.113.1
    ip -n "$(netns_name "$1")" link set v0 up && netns_wait_up "$1" v0 &&
      ip -n "$(netns_name "$1")" route replace default via "$gateway" ||
      e2e_die "could not bring $1's link back"
    e2e_quit "$1" kill
  fi
  e2e_quit_done kill
  e2e_restart "$1"
}

# The host's request dialog closes; no "being controlled" window opens. Should the dialog
# stay, its "接受" shows what a user would get.
host_dialog_closes() {
  local name="caller ${DONE[$1]}" took
  if e2e_x host wait-no-window 连接 "$LIMIT" > /dev/null 2>&1; then
    took=$(ms_since "$GONE_START")
    e2e_log "$name: host dialog closed after $took ms"
    ! e2e_window host 正在被远控中 3 2> /dev/null ||
      e2e_fail "$name: a \"being controlled\" window opened for a caller that is gone"
    # Meanwhile the main window has painted where the dialog was (no window manager keeps
    # the screen; until then it shows the dialog's last picture).
    e2e_shot host "caller-$1-closed"
    if e2e_window host 连接 1 2> /dev/null; then
      e2e_shot host "caller-$1-dialog-again"
      e2e_fail "$name: a dialog shows again after the request dialog had gone: $(e2e_x host windows)"
      e2e_x host close 连接
    fi
    return
  fi
  e2e_shot host "caller-$1-still-asking"
  e2e_fail "$name: the host's request dialog still asks after $LIMIT s"
  e2e_dialog_button host left
  if e2e_window host 正在被远控中 5 2> /dev/null; then
    e2e_shot host "caller-$1-accepted"
    e2e_fail "$name: \"接受\" opened \"正在被远控中\" for a caller that is gone"
    e2e_x host close 正在被远控中
    e2e_x host wait-no-window 正在被远控中 10 > /dev/null 2>&1
  else
    e2e_shot host "caller-$1-after-accept"
    e2e_log "$name: \"接受\" after $LIMIT s opened no \"being controlled\" window"
  fi
  e2e_x host wait-no-window 连接 10 > /dev/null 2>&1 || e2e_x host close 连接
}

# The controller's dialog leaves its waiting view for the information view that says
# "对端已下线!": its 22 px title of five characters and "!" (measured 114 px of dark text;
# "对方退出协助!" of state 7 is 136 px, "对方ID不存在或不在线!" of -1 is 225 px).
ctl_sees_offline() {
  local name="host ${DONE[$1]}" took waiting=1 start=$SECONDS
  while [ $((SECONDS - start)) -le "$LIMIT" ]; do
    waiting=0
    if e2e_window ctl 连接 1 2> /dev/null; then
      e2e_has ctl f5f6f7 4 $((WX + 62)) $((WY + 128)) 160 30 3000 && waiting=1
    fi
    [ "$waiting" = 0 ] && break
    sleep 0.2
  done
  if [ "$waiting" = 1 ]; then
    e2e_shot ctl "host-$1-still-waiting"
    e2e_fail "$name: the controller's dialog still waits after $LIMIT s"
    e2e_x ctl close 连接
    e2e_x ctl wait-no-window 连接 10 > /dev/null 2>&1
    return
  fi
  took=$(ms_since "$GONE_START")
  e2e_shot ctl "host-$1-offline"
  if ! e2e_dialog_view ctl info 5; then
    e2e_fail "$name: the controller's dialog left its waiting view after $took ms, not for \"对端已下线!\""
    e2e_x ctl close 连接
    return
  fi
  FW=0
  e2e_find ctl 1c1c1c 60 $((DX + 55)) $((DY + 52)) 310 30 40 2 ||
    e2e_fail "$name: the controller's information view has no title"
  if [ "$FW" -ge 100 ] && [ "$FW" -le 128 ]; then
    e2e_log "$name: controller dialog showed 对端已下线! after $took ms"
  else
    e2e_fail "$name: the controller's dialog changed after $took ms to a view whose title is $FW px wide, not \"对端已下线!\""
  fi
  e2e_dialog_button ctl left
  e2e_x ctl wait-no-window 连接 10 > /dev/null 2>&1 || e2e_fail "$name: \"确定\" left the dialog open"
}

for how in kill cut; do
  request_up "caller-$how"
  gone ctl "$how"
  host_dialog_closes "$how"
  back ctl "$how"
done
for how in kill cut; do
  request_up "host-$how"
  gone host "$how"
  ctl_sees_offline "$how"
  # The last case leaves the host gone.
  [ "$how" = kill ] && back host kill
done

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
