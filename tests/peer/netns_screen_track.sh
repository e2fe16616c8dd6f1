#!/usr/bin/env bash
# The host's real screen as the peer's video track, between two network namespaces: the
# host runs its own Xvfb (its socket path under /tmp/.X11-unix is reachable from its
# namespace), the controller has no display.
#   netns_screen_track.sh NODE [CASE]
# CASE (e.g. TwoCalls) picks the pair NetnsScreenTrack.Host<CASE> / Controller<CASE>.
NODE=$1
CASE=${2:-}
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?
command -v Xvfb > /dev/null || { echo "netns_screen_track: no Xvfb; skipped"; exit 77; }

DIR=$(mktemp -d /tmp/quorvale-netns-screen.XXXXXX)
cleanup_dir() { rm -rf "$DIR"; }
trap 'netns_cleanup; cleanup_dir' EXIT
ENV=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=)

netns_pair ctl host || exit 1
netns_spawn host env "${ENV[@]}" "$NODE" --gtest_filter=NetnsScreenTrack.Host$CASE > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 20 || { tail -20 "$DIR/host.log"; exit 1; }
netns_spawn ctl env "${ENV[@]}" "$NODE" --gtest_filter=NetnsScreenTrack.Controller$CASE > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

netns_wait_pid "$CTL_PID" 75
CTL_RC=$?
netns_wait_pid "$HOST_PID" 10
HOST_RC=$?
HOST_OK=0
[ -e "$DIR/host-ok" ] && [ $HOST_RC = 0 ] && HOST_OK=1
if [ $CTL_RC != 0 ] || [ $HOST_OK != 1 ]; then
  netns_call_show_failure netns_screen_track "$DIR"
  exit 1
fi
echo "netns_screen_track: passed"
