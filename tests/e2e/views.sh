#!/usr/bin/env bash
# Where things are in the program's windows: each window's place comes from X (its
# top-level's geometry), the place of a field or button inside it from the document's
# fixed layout (ui/css/index.css, ui/dialog.htm), and which view a window shows from the
# colours of its parts. Sourced after harness.sh.

# The programs' windows scale by this many device pixels a layout pixel (GDK_SCALE); set
# it before sourcing. Places below are layout pixels, multiplied where they are used.
E2E_UI_SCALE=${E2E_UI_SCALE:-1}
# The main window (880 x 600): the search box is 300 px wide, centred, 36 px high, 11 px
# down; the field holds its left 205 px, "远程桌面" the right 95 px.
E2E_FIELD_X=390 E2E_FIELD_Y=29 E2E_CONNECT_X=542
# The connection dialog (380 x 210): the password field and "确认" of the waiting view,
# the two buttons of the other views.
E2E_PASSWORD_X=145 E2E_PASSWORD_Y=144 E2E_BUTTON_Y=155 E2E_LEFT_X=120 E2E_RIGHT_X=256

# The host's desktop: a full-screen client, green, whose received clicks and keys go to
# desktop.log.
e2e_host_desktop() {
  : > "$E2E_DIR/desktop.log"
  netns_spawn host env DISPLAY="${E2E_DISPLAY[host]}" "$E2E_XDRIVE" desktop "$E2E_DIR/desktop.log"
}

# The host's user works in another program: the desktop client covers the host's screen and
# has its keyboard (given by a click, as its user would).
e2e_host_covered() {
  local i hw hh
  e2e_host_desktop
  e2e_wait_line "$E2E_DIR/desktop.log" '^ready' 10 || e2e_die "the desktop client did not start"
  e2e_window host desktop 10 || e2e_die "the desktop client has no window"
  read -r hw hh <<< "$(e2e_screen_size host)"
  e2e_x host click 30 $((hh - 30))
  e2e_wait_line "$E2E_DIR/desktop.log" '^button 1 ' 10 || e2e_die "the desktop client got no click"
}

# The host's request dialog (its view found, DX DY) came above the covering desktop client
# and asks for attention: the urgency flag of its WM_HINTS, and under a window manager its
# place in the manager's stacking list.
e2e_request_noticed() {
  local lines dialog desktop flags
  lines=$(e2e_x host windows)
  dialog=$(grep -n ' "连接"$' <<< "$lines" | tail -1 | cut -d: -f1)
  desktop=$(grep -n ' "desktop"$' <<< "$lines" | tail -1 | cut -d: -f1)
  [ -n "$dialog" ] && [ -n "$desktop" ] && [ "$dialog" -gt "$desktop" ] ||
    e2e_fail "the request dialog is not above the covering window: $lines"
  e2e_window host 连接 2 || return 1
  flags=$(DISPLAY=${E2E_DISPLAY[host]} xprop -id "$WID" -f WM_HINTS 32c ' $0' WM_HINTS |
    sed -n 's/^WM_HINTS([A-Z_]*) \([0-9]*\).*/\1/p')
  [ -n "$flags" ] && [ $((flags & 256)) != 0 ] ||
    e2e_fail "the request dialog asks for no attention (WM_HINTS flags ${flags:-none})"
  if [ -n "$E2E_WM_NAME" ]; then
    local stacking desktop_id id at=0 pd=0 pc=0
    desktop_id=$(grep ' "desktop"$' <<< "$lines" | tail -1 | cut -d' ' -f1)
    stacking=$(DISPLAY=${E2E_DISPLAY[host]} xprop -root _NET_CLIENT_LIST_STACKING)
    for id in $(sed 's/.*# //; s/,/ /g' <<< "$stacking"); do
      at=$((at + 1))
      [ $((id)) = $((WID)) ] && pd=$at
      [ $((id)) = $((desktop_id)) ] && pc=$at
    done
    [ $pd != 0 ] && [ $pc != 0 ] && [ $pd -gt $pc ] ||
      e2e_fail "the window manager keeps the request dialog below the covering window: $stacking"
  fi
}

# Both programs started, the host first; then e2e_both_shown.
e2e_start_both() {
  e2e_start host
  e2e_start ctl
  e2e_both_shown
}

# Both main windows found, and the host's id (from its config.db) in HOST_ID.
e2e_both_shown() {
  e2e_main host
  e2e_main ctl
  HOST_ID=$(e2e_own_id host) || e2e_die "the host stored no id in its config.db"
}

# The host's access password (from its keyring) in PASSWORD.
e2e_host_password() {
  PASSWORD=$(e2e_own_password host) || e2e_die "the host's keyring holds no access password"
}

# The main window: the first top-level a side's program maps (its video windows share the
# title). Sets MX MY.
e2e_main() {
  local line
  if [ -z "${E2E_MAIN[$1]:-}" ]; then
    e2e_window "$1" quorvale 30 || e2e_die "no main window on $1"
    E2E_MAIN[$1]=$WID
  fi
  line=$(e2e_x "$1" windows | grep "^${E2E_MAIN[$1]} ")
  [ -n "$line" ] || e2e_die "the main window on $1 is gone"
  read -r _ MX MY _ <<< "$line"
}

# The remote-id field and "远程桌面" of a side's main window (the controller's unless
# named).
e2e_focus_remote_id() {
  local side=${1:-ctl}
  e2e_main "$side"
  e2e_x "$side" click $((MX + E2E_FIELD_X * E2E_UI_SCALE)) $((MY + E2E_FIELD_Y * E2E_UI_SCALE))
  # The first key after the pointer arrives only gives the window the keyboard.
  e2e_x "$side" key Shift_L
}

# e2e_type_remote_id ID [SIDE]: digit by digit, as a user types.
e2e_type_remote_id() {
  local side=${2:-ctl} i
  e2e_focus_remote_id "$side"
  for ((i = 0; i < ${#1}; i++)); do e2e_x "$side" type "${1:i:1}"; done
}

e2e_clear_remote_id() {
  e2e_focus_remote_id
  e2e_x ctl key ctrl+a BackSpace
}

# The field's text as the user sees it, selected and copied with the keyboard.
e2e_copy_remote_id() {
  e2e_focus_remote_id
  e2e_x ctl key ctrl+a ctrl+c
  sleep 0.3
  e2e_clip_get ctl
}

e2e_connect_button_shown() {
  local side=${1:-ctl}
  e2e_main "$side"
  local s=$E2E_UI_SCALE
  e2e_has "$side" 0370fb 24 $((MX + 500 * s)) $((MY + 14 * s)) $((85 * s)) $((30 * s)) \
    $((1000 * s * s))
}

e2e_click_connect() {
  local side=${1:-ctl}
  e2e_main "$side"
  e2e_x "$side" click $((MX + E2E_CONNECT_X * E2E_UI_SCALE)) $((MY + E2E_FIELD_Y * E2E_UI_SCALE))
}

# A call by password: the host's id typed on the controller, "远程桌面", HOST_ID's password
# PASSWORD in the waiting view; true once the video window is there (within SECS).
e2e_password_call() {
  e2e_type_remote_id "$HOST_ID"
  e2e_click_connect
  e2e_dialog_view ctl waiting || e2e_die "no waiting view"
  e2e_password "$PASSWORD"
  e2e_video_window "$1"
}

# e2e_dialog_view SIDE waiting|request|retry|info [SECS]: until the side's dialog shows
# that view; DX DY is its place. The waiting view has the password field; request and
# retry have a filled and an outlined button (told apart by the side they appear on);
# info has only the filled one.
e2e_dialog_view() {
  local side=$1 view=$2 limit=${3:-20} start=$SECONDS field filled outlined s=$E2E_UI_SCALE
  local painted_fail=
  while [ $((SECONDS - start)) -le "$limit" ]; do
    if e2e_window "$side" 连接 2 2> /dev/null; then
      DX=$WX DY=$WY
      field=0 filled=0 outlined=0
      e2e_has "$side" f5f6f7 4 $((DX + 62 * s)) $((DY + 128 * s)) $((160 * s)) $((30 * s)) \
        $((3000 * s * s)) && field=1
      e2e_has "$side" 3881f7 30 $((DX + 62 * s)) $((DY + 140 * s)) $((110 * s)) $((28 * s)) \
        $((2000 * s * s)) && filled=1
      e2e_has "$side" 3881f7 40 $((DX + 196 * s)) $((DY + 138 * s)) $((120 * s)) $((34 * s)) \
        $((150 * s * s)) && outlined=1
      case "$view:$field$filled$outlined" in
        waiting:1??| request:011 | retry:011 | info:010)
          # The frame buffer holds the page; a screenshot tool, reading window by window,
          # must show it too.
          e2e_painted "$side" "$DX" "$DY" $((380 * s)) $((210 * s)) && return 0
          painted_fail="the screen's picture of the dialog is not its page ($PAINTED)"
          ;;
      esac
    fi
    sleep 0.3
  done
  e2e_log "the $side dialog never showed the $view view (field=$field filled=$filled outlined=$outlined)${painted_fail:+: $painted_fail}"
  return 1
}

e2e_dialog_button() {
  local x=$E2E_LEFT_X
  [ "$2" = right ] && x=$E2E_RIGHT_X
  e2e_window "$1" 连接 5 || { e2e_fail "no dialog on $1"; return 1; }
  e2e_x "$1" click $((WX + x * E2E_UI_SCALE)) $((WY + E2E_BUTTON_Y * E2E_UI_SCALE))
}

# Types into the waiting view's password field, replacing what is there, and presses Enter.
e2e_password() {
  e2e_window ctl 连接 5 || { e2e_fail "no dialog for the password"; return 1; }
  e2e_x ctl click $((WX + E2E_PASSWORD_X * E2E_UI_SCALE)) $((WY + E2E_PASSWORD_Y * E2E_UI_SCALE))
  e2e_x ctl key Shift_L ctrl+a BackSpace
  e2e_x ctl type "$1"
  e2e_x ctl key Return
}

# The controller's video window: a top-level of the program other than its main window.
# Sets VID VX VY VW VH.
e2e_video_window() {
  local limit=$1 start=$SECONDS line
  e2e_main ctl
  while [ $((SECONDS - start)) -le "$limit" ]; do
    line=$(e2e_x ctl windows | grep '"quorvale"$' | grep -v "^${E2E_MAIN[ctl]} " | tail -1)
    if [ -n "$line" ]; then
      read -r VID VX VY VW VH _ <<< "$line"
      return 0
    fi
    sleep 0.3
  done
  return 1
}

# Until the video window is gone, at most SECS.
e2e_video_window_gone() {
  local i
  for i in $(seq $(($1 * 5))); do
    e2e_x ctl windows | grep -q "^$VID " || return 0
    sleep 0.2
  done
  return 1
}

# Until the first picture the video window VID is its caption alone: until it has taken the
# picture's size (bounded), with VX VY VW VH its place. On the controller unless named.
e2e_video_sized() {
  local i
  for i in $(seq 100); do
    read -r _ VX VY VW VH _ <<< "$(e2e_x "${1:-ctl}" windows | grep "^$VID ")"
    [ "${VH:-0}" -gt 200 ] && return 0
    sleep 0.3
  done
  return 1
}

# Full screen from the caption's tool (the rightmost icon of its middle group), where
# the caption shows "结束远控".
e2e_full_screen() {
  local i
  # Or the click lands on another caption button.
  e2e_video_sized
  e2e_find ctl bcbcbc 40 $((VX + VW / 3)) "$VY" $((VW / 3)) 60 20 5 || return 1
  e2e_x ctl click $((FX + FW - 10)) $((FY + FH / 2))
  for i in $(seq 50); do
    read -r _ VX VY VW VH _ <<< "$(e2e_x ctl windows | grep "^$VID ")"
    [ "$VW" -gt 1000 ] && return 0
    sleep 0.2
  done
  return 1
}

# The red "结束远控" in the full-screen caption, which the pointer at the top brings back.
e2e_end_from_video_window() {
  e2e_x ctl move $((VX + VW / 2)) $((VY + 1))
  e2e_find ctl e5484d 30 "$VX" "$VY" "$VW" 60 200 5 || return 1
  e2e_x ctl click $((FX + FW / 2)) $((FY + FH / 2))
}

e2e_screen_size() { echo "${E2E_SIZE[$1]/x/ }"; }

# e2e_wait_line FILE REGEX SECS
e2e_wait_line() {
  local i
  for i in $(seq $(($3 * 10))); do
    grep -q -- "$2" "$1" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The "being controlled" window's clock: its digits differ two seconds apart.
e2e_elapsed_changed() {
  local a b
  a=$(e2e_x host sum $(($1 + 60)) $(($2 + 110)) 160 44)
  sleep 2.2
  b=$(e2e_x host sum $(($1 + 60)) $(($2 + 110)) 160 44)
  [ -n "$a" ] && [ "$a" != "$b" ]
}

# Seconds (one decimal) since START, a value of $EPOCHREALTIME.
e2e_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

# Both installations, ready for a call by password: the sides' network through the
# signaling server's, their displays, both programs and the host's password.
e2e_password_pair() {
  e2e_network on
  e2e_signaling
  e2e_side ctl 1600x1000
  e2e_side host 1280x800
  e2e_start_both
  e2e_host_password
}

# A call by password from the controller's main window, up to the host's "being controlled"
# window; the remote-id field is emptied first, as it may hold the last call's id.
e2e_call_up() {
  e2e_clear_remote_id
  e2e_password_call 30 || e2e_die "no video window after the right password"
  e2e_window host 正在被远控中 20 || e2e_die "no \"being controlled\" window on the host"
}

# e2e_quit SIDE term|close|kill: the side's program ends as its user or the system ends it:
# SIGTERM, its main window's close (what a window manager sends) or SIGKILL. Sets
# QUIT_START ($EPOCHREALTIME) and QUIT_PID; the side has no program from then on.
e2e_quit() {
  local side=$1
  QUIT_PID=${E2E_PID[$side]}
  unset "E2E_PID[$side]"
  QUIT_START=$EPOCHREALTIME
  case "$2" in
    term) kill -TERM "$QUIT_PID" ;;
    close) e2e_x "$side" close "${E2E_MAIN[$side]}" ;;
    kill) kill -KILL "$QUIT_PID" ;;
  esac
  unset "E2E_MAIN[$side]"
}

# The program e2e_quit ended has gone (within 20 s).
e2e_quit_done() {
  netns_wait_pid "$QUIT_PID" 20 > /dev/null 2>&1
  [ $? != 124 ] || e2e_fail "the program did not end within 20 s after its $1"
}

# e2e_end_seen SIDE SECS NAME: the side ends the call whose other end went away: within
# SECS of QUIT_START its window of the call closes (the host's "being controlled" window,
# its clock with it, or the controller's video window), and its dialog says "对方退出协助!"
# (the information view). The dialog is dismissed with "确定". Sets END_SECS.
e2e_end_seen() {
  local side=$1 limit=$2 name=$3 wait=$(($2 + 10))
  if [ "$side" = host ]; then
    e2e_x host wait-no-window 正在被远控中 "$wait" > /dev/null 2>&1
  else
    e2e_video_window_gone "$wait"
  fi || {
    e2e_shot "$side" "$name-still-open"
    e2e_fail "$name: the $side's window of the call stayed open"
    return 1
  }
  END_SECS=$(e2e_since "$QUIT_START")
  e2e_log "$name: the $side ended the call after ${END_SECS} s"
  awk -v s="$END_SECS" -v l="$limit" 'BEGIN { exit !(s <= l) }' ||
    e2e_fail "$name: the $side ended the call after ${END_SECS} s, wanted at most $limit s"
  e2e_dialog_view "$side" info 10 || e2e_fail "$name: the $side's dialog did not say \"对方退出协助!\""
  e2e_shot "$side" "$name"
  e2e_dialog_button "$side" left
  e2e_x "$side" wait-no-window 连接 10 > /dev/null 2>&1 || e2e_fail "$name: \"确定\" left the dialog open"
}

# The side's program again after it ended: same home, keyring and address, so the same id.
e2e_restart() {
  e2e_start "$1"
  e2e_main "$1"
  if [ "$1" = host ]; then
    [ "$(e2e_own_id host)" = "$HOST_ID" ] || e2e_die "the host came back with another id"
    e2e_host_password
  fi
}
