#!/usr/bin/env bash
# The video window's controls between two whole installations, driven only through their
# windows: a host with two monitors shows one caption button each; the remote-cursor switch
# draws the host's pointer at its place; a quality picked in the options panel; the second
# monitor's button shows that monitor, with the pointer there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init displays
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 2560x720
# Two monitors side by side on the host's screen, the left one primary.
DISPLAY=${E2E_DISPLAY[host]} xrandr --setmonitor '*LEFT' 1280/338x720/190+0+0 screen &&
  DISPLAY=${E2E_DISPLAY[host]} xrandr --setmonitor RIGHT 1280/338x720/190+1280+0 none ||
  e2e_die "xrandr could not make the host's two monitors"
e2e_host_desktop
e2e_start_both
e2e_host_password
e2e_password_call 30 || e2e_die "no video window after the right password"
e2e_video_sized

# The picture: the host's desktop green, one monitor (1280 x 720) in it. Sets PX PY PW PH.
picture() {
  e2e_find ctl 00c000 60 "$VX" $((VY + 60)) "$VW" $((VH - 60)) 5000 20 || return 1
  PX=$FX PY=$FY PW=$FW PH=$FH
}
# Whether the host's pointer (Xvfb's black X cursor) is drawn where host point X,Y of a
# monitor lies in the picture, within SECS.
cursor_drawn() {
  local x=$((PX + $1 * PW / 1280)) y=$((PY + $2 * PH / 720))
  e2e_x ctl wait-find 000000 60 $((x - 20)) $((y - 20)) 40 40 8 "$3" > /dev/null 2>&1
}
picture || e2e_die "the host's screen does not show in the video window"
e2e_shot ctl first-monitor

# One caption button per host monitor: the first one selected (filled blue).
e2e_find ctl 0378f9 30 "$VX" "$VY" $((VW / 2)) 60 100 15 ||
  e2e_die "no selected monitor button in the caption"
SX=$FX SY=$FY SW=$FW SH=$FH
e2e_has ctl 555555 20 $((SX + SW + 4)) "$SY" $((SW + 20)) "$SH" 20 ||
  e2e_fail "no second monitor button beside the first"

# The pointer on the host's left monitor, on its desktop: not drawn until the switch.
e2e_x host move 60 660
sleep 2
cursor_drawn 60 660 0 && e2e_fail "the host's pointer is drawn before the remote-cursor switch"

# The options panel (the caption's middle group: options, then full screen): 340 x 150
# under the caption, centred, 14 px above its first row of three, each 40 px high.
e2e_find ctl bcbcbc 40 $((VX + VW / 3)) "$VY" $((VW / 3)) 60 20 5 || e2e_die "no caption tools"
e2e_x ctl click $((FX + 10)) $((FY + FH / 2))
panel_x=$((VX + VW / 2 - 170)) panel_y=$((VY + 60))
quality_y=$((panel_y + 14 + 60)) cursor_y=$((panel_y + 14 + 100))
e2e_find ctl 555555 20 $((panel_x + 90)) $((quality_y - 13)) 240 26 20 10 ||
  e2e_die "the options panel did not open"
# The quality row: "自适配" (active), "低码率", "高码率"; the rightmost is picked. The
# first one's blue shows until the page has taken the click: the wait looks only where
# the pick shows, and then for the first one to have lost it.
e2e_x ctl click $((FX + FW - 12)) "$quality_y"
e2e_find ctl 3881f7 30 $((panel_x + 200)) $((quality_y - 13)) 130 26 10 10 ||
  e2e_fail "\"高码率\" is not the active quality after the click"
for _ in $(seq 25); do
  e2e_has ctl 3881f7 30 $((panel_x + 90)) $((quality_y - 13)) 80 26 10 || break
  sleep 0.2
done
e2e_has ctl 3881f7 30 $((panel_x + 90)) $((quality_y - 13)) 80 26 10 &&
  e2e_fail "\"自适配\" is still active after \"高码率\" was picked"
# The remote-cursor switch (grey while off).
e2e_find ctl 676767 20 $((panel_x + 90)) $((cursor_y - 10)) 60 20 10 5 ||
  e2e_die "no remote-cursor switch in the panel"
e2e_x ctl click $((FX + FW / 2)) $((FY + FH / 2))
e2e_find ctl 3881f7 30 $((panel_x + 90)) $((cursor_y - 10)) 60 20 10 5 || e2e_fail "the switch stayed off"
e2e_shot ctl options
# The panel closes with its button again.
e2e_find ctl bcbcbc 40 $((VX + VW / 3)) "$VY" $((VW / 3)) 60 20 5 || e2e_die "no caption tools"
e2e_x ctl click $((FX + 10)) $((FY + FH / 2))
sleep 1
picture || e2e_die "the picture did not come back after the panel"
e2e_x host move 62 662
cursor_drawn 62 662 15 || e2e_fail "the host's pointer is not drawn after the remote-cursor switch"
e2e_shot ctl cursor

# The second monitor's button: it turns blue, and the picture shows that monitor with the
# pointer on it.
e2e_x ctl click $((SX + SW + 12 + SW / 2)) $((SY + SH / 2))
e2e_find ctl 0378f9 30 $((SX + SW + 4)) "$VY" $((SW + 20)) 60 100 10 ||
  e2e_fail "the second monitor's button is not selected after its click"
e2e_x host move $((1280 + 200)) 600
sleep 1
picture || e2e_die "no picture after the switch to the second monitor"
e2e_x host move $((1280 + 202)) 602
cursor_drawn 202 602 15 || e2e_fail "the pointer on the second monitor is not drawn there"
e2e_shot ctl second-monitor
e2e_shot host second-monitor

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
