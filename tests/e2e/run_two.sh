#!/usr/bin/env bash
# The README's first run: `./run --two` on one display, as a newcomer uses it. Its two
# installations open side by side; one's id typed into the other, its password (taken
# from its copy button) into the dialog, and the controller's video window shows this
# very screen; a click through the picture reaches the other installation's window.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init run_two
# `./run` builds into the source tree's build/: only that tree can test it.
if [ "$(cd "${QUORVALE_BINARY_DIR:-.}" && pwd)" != "$E2E_SOURCE/build" ]; then
  echo "e2e: ./run builds build/ in the source tree, this tree is elsewhere; skipped"
  exit 77
fi
command -v xdotool > /dev/null || e2e_die "xdotool is missing (scripts/install-deps.sh)"
e2e_xvfb a 1920x1080
E2E_DISPLAY[b]=${E2E_DISPLAY[a]} E2E_SIZE[b]=${E2E_SIZE[a]}
runtime=$E2E_DIR/runtime
mkdir -m 700 "$runtime"
two=$runtime/quorvale-run-$(id -u)/two

RUN_PID=
stop_run() {
  [ -n "$RUN_PID" ] || return 0
  kill -TERM "$RUN_PID" 2> /dev/null
  local i
  for i in $(seq 100); do
    kill -0 "$RUN_PID" 2> /dev/null || break
    sleep 0.2
  done
  # Its own process group, should it not end by itself (its namespaces would stay: a fault,
  # scripts.run_two_ends checks every way to end it).
  kill -0 "$RUN_PID" 2> /dev/null && e2e_fail "./run --two did not end within 20 s of SIGTERM"
  kill -KILL -- "-$RUN_PID" 2> /dev/null
  RUN_PID=
}
show_run() {
  [ "$E2E_FAILED" = 1 ] || return 0
  e2e_x a shot "$E2E_SHOTS/failed.png"
  echo "---- the last lines of ./run --two"
  tail -20 "$E2E_DIR/run.log"
  local side
  for side in a b; do
    echo "---- the last lines of installation $side's log"
    tail -15 "$two/$side"/.quorvale/data/log/* 2> /dev/null
  done
}
trap 'show_run; stop_run; e2e_cleanup' EXIT
start_run() {
  (cd "$E2E_SOURCE" && exec setsid env DISPLAY="${E2E_DISPLAY[a]}" XDG_RUNTIME_DIR="$runtime" \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 ./run --two) >> "$E2E_DIR/run.log" 2>&1 &
  RUN_PID=$!
}
start_run

# There is no window manager on this display, and the keyboard stays with the window that
# took it last: a click gives it to its window, as a window manager would.
click_focus() {
  DISPLAY=${E2E_DISPLAY[a]} timeout 5 xdotool windowfocus --sync "$1" ||
    e2e_fail "could not give window $1 the keyboard"
}

# Side by side: the first installation (a) on the left half, the second (b) on the right.
sides_placed() {
  local lines
  lines=$(e2e_x a windows | grep '"quorvale"$' | sort -n -k2)
  [ "$(wc -l <<< "$lines")" = 2 ] || return 1
  read -r A_MAIN AX AY _ <<< "$(head -1 <<< "$lines")"
  read -r B_MAIN BX BY _ <<< "$(tail -1 <<< "$lines")"
  [ $((AX + 880)) -le "$BX" ] && [ "$BX" -ge 960 ]
}
wait_placed() {
  for i in $(seq 600); do
    sides_placed && break
    kill -0 "$RUN_PID" 2> /dev/null || e2e_die "./run --two ended: $(tail -20 "$E2E_DIR/run.log")"
    sleep 0.2
  done
  sides_placed || e2e_die "the two main windows did not open side by side: $(e2e_x a windows)"
  E2E_MAIN[a]=$A_MAIN E2E_MAIN[b]=$B_MAIN
  sleep 1
}
wait_placed
e2e_shot a side-by-side
B_ID=$(sqlite3 "$two/b/.local/share/quorvale/config.db" "SELECT devId FROM config" 2> /dev/null)
[[ "$B_ID" =~ ^[0-9]{8,}$ ]] || e2e_die "the second installation stored no id"

# Its password, as a newcomer would pass it on: its copy button's text.
copy_b() {
  e2e_x b click $((BX + 814)) $((BY + 119))
  copied=
  for i in $(seq 25); do
    copied=$(e2e_clip_get b)
    [[ "$copied" == *访问密码* ]] && break
    sleep 0.2
  done
}
copy_b
PASSWORD=$(sed -n 's/^访问密码：//p' <<< "$copied")
[[ "$PASSWORD" =~ ^[0-9A-Za-z]{6}$ ]] || e2e_die "the copy button gave \"$copied\""
grep -q "^澄屿协助ID：${B_ID:0:3} " <<< "$copied" || e2e_fail "the copied id is not $B_ID: $copied"

# b's id into a's field, "远程桌面"; each dialog over its own main window.
click_focus "$A_MAIN"
e2e_type_remote_id "$B_ID" a
e2e_connect_button_shown a ||
  e2e_die "no \"远程桌面\" after typing the id into the first installation's field"
e2e_click_connect a
dialogs_placed() {
  local lines
  lines=$(e2e_x a windows | grep '"连接"$')
  grep -q " $((AX + 250)) $((AY + 195)) 380 210 " <<< "$lines" &&
    grep -q " $((BX + 250)) $((BY + 195)) 380 210 " <<< "$lines"
}
for i in $(seq 100); do
  dialogs_placed && break
  sleep 0.2
done
dialogs_placed || e2e_die "the two dialogs are not over their main windows: $(e2e_x a windows)"
sleep 0.5
e2e_shot a dialogs
# Each over its own main window, as a screenshot tool takes the screen.
e2e_painted a $((AX + 250)) $((AY + 195)) 380 210 ||
  e2e_fail "the first installation's dialog does not show its page ($PAINTED)"
e2e_painted a $((BX + 250)) $((BY + 195)) 380 210 ||
  e2e_fail "the second installation's dialog does not show its page ($PAINTED)"
DX=$((AX + 250)) DY=$((AY + 195))
e2e_x a click $((DX + E2E_PASSWORD_X)) $((DY + E2E_PASSWORD_Y))
click_focus "$(e2e_x a windows | grep " $DX $DY 380 210 \"连接\"$" | cut -d' ' -f1)"
e2e_x a key Shift_L
e2e_x a type "$PASSWORD"
e2e_x a key Return

# The video window: this very screen, the main windows' white in its picture.
video=
for i in $(seq 200); do
  # b's "being controlled" window maps under the program's name too, but is small.
  video=$(e2e_x a windows | grep '"quorvale"$' | grep -v -e "^$A_MAIN " -e "^$B_MAIN " |
    awk '$4 >= 500' | tail -1)
  [ -n "$video" ] && break
  sleep 0.2
done
[ -n "$video" ] || e2e_die "no video window after the password"
read -r VID _ <<< "$video"
e2e_window b 正在被远控中 20 || e2e_fail "no \"being controlled\" window on the second installation"
e2e_video_sized a
e2e_find a ffffff 8 "$VX" $((VY + 60)) "$VW" $((VH - 60)) 20000 30 ||
  e2e_die "the screen does not show in the video window"
sleep 1
e2e_shot a controlling-this-screen

# A click on b's show-password eye in the picture shows b's password in clear. Where the
# screen lies in the picture: the white of the windows, on the screen and in the picture.
# On a loaded machine the picture may lag a window that has just come (the white then
# differs): a click that changed nothing is aimed again and made again, a few times at most.
before=$(e2e_x b sum $((BX + 640)) $((BY + 145)) 150 30)
ex=$((BX + 813)) ey=$((BY + 160))
changed=0
for attempt in 1 2 3; do
  e2e_find a ffffff 8 0 0 1920 1080 5000 5 || e2e_die "no white on the screen"
  SX=$FX SY=$FY SW=$FW SH=$FH
  e2e_find a ffffff 8 "$VX" $((VY + 60)) "$VW" $((VH - 60)) 5000 5 || e2e_die "no white in the picture"
  cx=$((FX + (ex - SX) * FW / SW)) cy=$((FY + (ey - SY) * FH / SH))
  e2e_log "screen white $SX $SY $SW $SH, in the picture $FX $FY $FW $FH: clicked $cx,$cy for $ex,$ey"
  e2e_x a click "$cx" "$cy"
  for i in $(seq 50); do
    [ "$(e2e_x b sum $((BX + 640)) $((BY + 145)) 150 30)" != "$before" ] && { changed=1; break; }
    sleep 0.2
  done
  [ $changed = 1 ] && break
done
[ $changed = 1 ] || e2e_fail "the click through the video window did not reach the eye button"
sleep 1
e2e_shot a remote-click

# One installation quits (its main window closed): the other goes on, with its server.
e2e_x a close "$A_MAIN"
for i in $(seq 100); do
  e2e_x a windows | grep -q "^$A_MAIN " || break
  sleep 0.2
done
sleep 3
kill -0 "$RUN_PID" 2> /dev/null || e2e_fail "./run --two ended when the first installation quit"
e2e_x a windows | grep -q "^$B_MAIN " || e2e_fail "the second installation ended with the first"
e2e_shot a first-quit
stop_run

# The next run: each installation has the address, and so the id, of the last one.
start_run
wait_placed
copy_b
grep -q "^澄屿协助ID：${B_ID:0:3} ${B_ID:3:3} ${B_ID:6}$" <<< "$copied" ||
  e2e_fail "the second run gave the second installation another id: $copied, was $B_ID"
e2e_shot a next-run
stop_run
exit $E2E_FAILED
