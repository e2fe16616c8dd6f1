#!/usr/bin/env bash
# A video-window call between two installations in two network namespaces, each on its
# own Xvfb (their sockets under /tmp/.X11-unix reach into the namespaces): SUITE.Host in
# one, SUITE.Controller in the other. The node's tests say what is checked.
#   netns_video_window.sh NODE SUITE
NODE=$1
SUITE=${2:-NetnsVideoWindow}
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v Xvfb > /dev/null || { echo "$SUITE: no Xvfb; skipped"; exit 77; }

DIR=$(mktemp -d /tmp/quorvale-netns-video.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT
ENV=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=
  WEBKIT_DISABLE_COMPOSITING_MODE=1)

netns_pair ctl host || exit 1
netns_spawn host env "${ENV[@]}" "$NODE" --gtest_filter="$SUITE.Host" > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 20 || { tail -20 "$DIR/host.log"; exit 1; }
netns_spawn ctl env "${ENV[@]}" "$NODE" --gtest_filter="$SUITE.Controller" > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

netns_wait_pid "$CTL_PID" 150
CTL_RC=$?
netns_wait_pid "$HOST_PID" 20
HOST_RC=$?
# What the host saw, as its marks recorded it.
for mark in input-checked quality-speed-seen quality-quality-seen pointer-checked \
    first-pointer-checked; do
  [ -e "$DIR/$mark" ] && echo "$SUITE: $mark: $(cat "$DIR/$mark")"
done
if [ $CTL_RC != 0 ] || [ $HOST_RC != 0 ]; then
  echo "$SUITE: controller rc=$CTL_RC, host rc=$HOST_RC"
  for f in host ctl; do
    echo "---- $f log (failures and last lines)"
    grep -A6 'Failure' "$DIR/$f.log" | head -60
    tail -15 "$DIR/$f.log"
  done
  exit 1
fi
echo "$SUITE: passed"
