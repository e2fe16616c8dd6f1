#!/usr/bin/env bash
# The clipboard between two whole installations, with xclip as the other program on each
# display: nothing crosses before the host accepts; then text and a picture go both ways
# and what arrived is not sent back; text of 1,048,576 UTF-8 bytes passes and one byte
# more does not; after the hang-up nothing crosses again.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init clipboard
command -v xclip > /dev/null || { echo "e2e: xclip is missing; skipped"; exit 77; }
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_start_both
T=$E2E_DIR

# $1 bytes of UTF-8 text: three-byte characters first, then ASCII.
make_text() {
  node -e 'const n = +process.argv[1]; const head = "剪贴板".repeat(1000);
    process.stdout.write(head + "x".repeat(n - Buffer.byteLength(head)));' "$1"
}
# Not there within SECS: the side's clipboard never held the file's bytes.
stays_away() {
  ! e2e_clip_wait "$1" "$2" "$3" "${4:-UTF8_STRING}"
}
# xclip on SIDE serves the file: what is checked as not crossing was there to cross.
served() {
  e2e_clip_wait "$1" "$2" 5 || e2e_die "xclip on $1 does not serve $(basename "$2")"
}

# Asked for, not yet accepted: nothing crosses.
e2e_type_remote_id "$HOST_ID"
e2e_click_connect
e2e_dialog_view host request || e2e_die "no request view on the host"
printf 'copied before the call was accepted' > "$T/before.txt"
e2e_clip_set ctl "$T/before.txt"
served ctl "$T/before.txt"
stays_away host "$T/before.txt" 3 || e2e_fail "text crossed before the host accepted"
e2e_dialog_button host left
e2e_video_window 30 || e2e_die "no video window after the host accepted"
e2e_window host 正在被远控中 20 || e2e_die "no \"being controlled\" window after accepting"
# What was copied before the acceptance stays where it was.
stays_away host "$T/before.txt" 2 || e2e_fail "text copied before the acceptance crossed after it"

# Text both ways; the side it came from keeps its own clipboard owner (no echo).
printf 'from the controller: 控制端 %s' "$RANDOM" > "$T/ctl.txt"
e2e_clip_set ctl "$T/ctl.txt"
owner=$CLIP_PID
e2e_clip_wait host "$T/ctl.txt" 10 || e2e_fail "text from the controller did not arrive"
sleep 2
kill -0 "$owner" 2> /dev/null || e2e_fail "the controller's clipboard was taken back (an echo)"
printf 'from the host: 被控端 %s' "$RANDOM" > "$T/host.txt"
e2e_clip_set host "$T/host.txt"
owner=$CLIP_PID
e2e_clip_wait ctl "$T/host.txt" 10 || e2e_fail "text from the host did not arrive"
sleep 2
kill -0 "$owner" 2> /dev/null || e2e_fail "the host's clipboard was taken back (an echo)"

# A picture each way: the other side serves the same pixels. A screenshot read through both
# programs on a loaded machine has taken over 10 s.
e2e_x host shot "$T/host.png"
e2e_clip_set host "$T/host.png" image/png
owner=$CLIP_PID
e2e_clip_wait ctl "$T/host.png" 30 image/png || e2e_fail "the host's picture did not arrive"
sleep 2
kill -0 "$owner" 2> /dev/null || e2e_fail "the host's picture was sent back (an echo)"
e2e_x ctl shot "$T/ctl.png"
e2e_clip_set ctl "$T/ctl.png" image/png
e2e_clip_wait host "$T/ctl.png" 30 image/png || e2e_fail "the controller's picture did not arrive"
e2e_shot ctl pictures-crossed

# The text limit at its edge: 1,048,576 bytes arrive, one more does not.
make_text 1048576 > "$T/limit.txt"
make_text 1048577 > "$T/over.txt"
[ "$(stat -c %s "$T/limit.txt")" = 1048576 ] || e2e_die "the test's own text has the wrong size"
e2e_clip_set ctl "$T/limit.txt"
e2e_clip_wait host "$T/limit.txt" 40 || e2e_fail "1,048,576 bytes of text did not arrive"
e2e_clip_set ctl "$T/over.txt"
served ctl "$T/over.txt"
stays_away host "$T/over.txt" 4 || e2e_fail "1,048,577 bytes of text arrived"
# What was too big did not stop what follows.
printf 'after the big one' > "$T/after.txt"
e2e_clip_set ctl "$T/after.txt"
e2e_clip_wait host "$T/after.txt" 10 || e2e_fail "text after the one too big did not arrive"

# "断开" on the host; after it nothing crosses either way.
e2e_window host 正在被远控中 5 || e2e_die "the \"being controlled\" window is gone"
e2e_find host ed4637 40 "$WX" "$WY" 380 210 200 5 || e2e_die "no \"断开\" button"
e2e_x host click $((FX + FW / 2)) $((FY + FH / 2))
e2e_video_window_gone 15 || e2e_fail "the video window stayed open after \"断开\""
printf 'copied after the hang-up' > "$T/late-ctl.txt"
e2e_clip_set ctl "$T/late-ctl.txt"
printf 'copied on the host after the hang-up' > "$T/late-host.txt"
e2e_clip_set host "$T/late-host.txt"
served ctl "$T/late-ctl.txt"
served host "$T/late-host.txt"
stays_away host "$T/late-ctl.txt" 3 || e2e_fail "text crossed to the host after the hang-up"
stays_away ctl "$T/late-host.txt" 1 || e2e_fail "text crossed to the controller after the hang-up"
e2e_shot ctl after-hang-up

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
