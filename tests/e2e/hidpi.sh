#!/usr/bin/env bash
# A call between two installations on high-density screens, once with GDK_SCALE=2 on both
# sides and once with an X resource Xft.dpi of 192 (what a desktop sets for 2x fonts):
# the main window laid out, the host's picture filling the video window's area, and a
# click at a known point of the picture landing at that point of the host's desktop.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init hidpi
command -v xrdb > /dev/null || e2e_die "xrdb is missing (scripts/install-deps.sh)"
e2e_network on
e2e_signaling
# Room for the main window at twice its size on both sides.
e2e_side ctl 2560x1600
e2e_side host 2000x1300
e2e_host_desktop

# hidpi_call NAME SCALE [VAR=value...]: both programs with those variables, windows SCALE
# device pixels a layout pixel; a call by password, the checks, the hang-up, both stopped.
hidpi_call() {
  local name=$1 s=$2
  shift 2
  E2E_UI_SCALE=$s
  E2E_MAIN=()
  e2e_start host "$@"
  e2e_start ctl "$@"
  e2e_both_shown
  e2e_host_password

  # The main window at SCALE times its layout size; its document drawn at the same scale
  # (the dialog's fields are looked for there below).
  e2e_main ctl
  read -r _ _ _ mw mh _ <<< "$(e2e_x ctl windows | grep "^${E2E_MAIN[ctl]} ")"
  [ "$mw" = $((880 * s)) ] && [ "$mh" = $((600 * s)) ] ||
    e2e_fail "$name: the main window is ${mw}x$mh, wanted $((880 * s))x$((600 * s))"
  e2e_shot ctl "$name-home"

  e2e_clear_remote_id
  e2e_password_call 30 || e2e_die "$name: no video window after the right password"
  e2e_window host 正在被远控中 20 || e2e_fail "$name: no \"being controlled\" window on the host"
  e2e_video_sized || e2e_die "$name: the video window never took the picture's size"
  e2e_find ctl 00c000 60 "$VX" $((VY + 30 * s)) "$VW" $((VH - 30 * s)) 5000 20 ||
    e2e_die "$name: the host's screen does not show in the video window"
  PX=$FX PY=$FY PW=$FW PH=$FH
  e2e_shot ctl "$name-host-screen"
  e2e_log "$name: video window ${VW}x$VH at $VX,$VY, picture ${PW}x$PH at $PX,$PY"

  # The picture keeps the host's shape and fills the window's width, or its height below
  # the caption but for the fit's steps of 0.01, centred.
  read -r hw hh <<< "$(e2e_screen_size host)"
  local want_h=$((PW * hh / hw))
  [ $((PH - want_h)) -ge -4 ] && [ $((PH - want_h)) -le 4 ] ||
    e2e_fail "$name: the picture is ${PW}x$PH, the host's screen ${hw}x$hh"
  local left=$((PX - VX)) right=$((VX + VW - PX - PW)) bottom=$((VY + VH - PY - PH))
  [ $((left - right)) -ge -2 ] && [ $((left - right)) -le 2 ] &&
    { [ $((left + right)) -le 4 ] || [ "$bottom" -le $((VH / 50)) ]; } ||
    e2e_fail "$name: the picture leaves $left px left, $right px right, $bottom px below"

  # Points of the host's desktop clear of the host's own windows: near its lower corners.
  local hx hy cx cy gx gy n=0
  : > "$E2E_DIR/desktop.log"
  for hx in 60 $((hw - 60)); do
    hy=$((hh - 60))
    cx=$((PX + hx * PW / hw)) cy=$((PY + hy * PH / hh))
    n=$((n + 1))
    e2e_x ctl click "$cx" "$cy"
    e2e_wait_line "$E2E_DIR/desktop.log" "^button 1 " 10 ||
      { e2e_fail "$name: the click at $hx,$hy did not reach the host"; continue; }
    read -r _ _ gx gy <<< "$(grep '^button 1 ' "$E2E_DIR/desktop.log" | tail -1)"
    : > "$E2E_DIR/desktop.log"
    if [ $((gx - hx)) -lt -12 ] || [ $((gx - hx)) -gt 12 ] || [ $((gy - hy)) -lt -12 ] ||
      [ $((gy - hy)) -gt 12 ]; then
      e2e_fail "$name: the click landed at $gx,$gy on the host, wanted about $hx,$hy"
    fi
  done
  e2e_shot ctl "$name-after-clicks"

  e2e_quit ctl term
  e2e_quit_done "$name quit"
  e2e_stop host
}

hidpi_call scale 2 GDK_SCALE=2
# GTK keeps one device pixel a pixel under Xft.dpi alone, and so do the documents: their
# windows would not hold them otherwise.
for side in ctl host; do
  echo 'Xft.dpi: 192' | DISPLAY=${E2E_DISPLAY[$side]} xrdb -merge ||
    e2e_die "xrdb on the $side display"
done
hidpi_call xft 1

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
