#!/usr/bin/env bash
# The controller's video window between two installations in two network namespaces, each
# on its own Xvfb (their sockets under /tmp/.X11-unix reach into the namespaces): the host's
# picture on the controller's screen, mouse and keys reaching an X client on the host, the
# window's close ending the call on both sides, and a second call on the same peer.
#   netns_video_window.sh NODE
NODE=$1
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v Xvfb > /dev/null || { echo "netns_video_window: no Xvfb; skipped"; exit 77; }

DIR=$(mktemp -d /tmp/quorvale-netns-video.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT
ENV=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=
  WEBKIT_DISABLE_COMPOSITING_MODE=1)

netns_pair ctl host || exit 1
netns_spawn host env "${ENV[@]}" "$NODE" --gtest_filter=NetnsVideoWindow.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 20 || { tail -20 "$DIR/host.log"; exit 1; }
netns_spawn ctl env "${ENV[@]}" "$NODE" --gtest_filter=NetnsVideoWindow.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

netns_wait_pid "$CTL_PID" 150
CTL_RC=$?
netns_wait_pid "$HOST_PID" 20
HOST_RC=$?
[ -e "$DIR/input-checked" ] && echo "netns_video_window: host saw $(cat "$DIR/input-checked")"
if [ $CTL_RC != 0 ] || [ $HOST_RC != 0 ]; then
  echo "netns_video_window: controller rc=$CTL_RC, host rc=$HOST_RC"
  for f in host ctl; do
    echo "---- $f log (failures and last lines)"
    grep -A6 'Failure' "$DIR/$f.log" | head -60
    tail -15 "$DIR/$f.log"
  done
  exit 1
fi
echo "netns_video_window: passed"
