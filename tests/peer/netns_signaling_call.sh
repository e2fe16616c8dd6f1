#!/usr/bin/env bash
# Two installations in two network namespaces call each other through the real
# signaling server, which runs in the router namespace between them (forwarding
# on, so the peers' own candidates connect) with a certificate naming both of
# its addresses.
#   netns_signaling_call.sh NODE
NODE=$1
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }

DIR=$(mktemp -d /tmp/quorvale-netns-sigcall.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

PORT=8443
netns_signaling_server ctl host "$DIR" $PORT || exit 1
CTL_SIDE=$SERVER_A_SIDE
HOST_SIDE=$SERVER_B_SIDE

COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=)
netns_spawn host env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$HOST_SIDE:$PORT" \
  "$NODE" --gtest_filter=NetnsSignalingCall.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_spawn ctl env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$CTL_SIDE:$PORT" \
  "$NODE" --gtest_filter=NetnsSignalingCall.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

# The controller asks for the host to vanish during its third call. Failure bounds: three
# calls of a loaded sanitizer run take minutes at worst, not the seconds they take here.
netns_call_kill_host "$DIR" "$HOST_PID" "$CTL_PID" 300 150

for f in connected-1 connected-2 connected-3 failed-after; do
  [ -e "$DIR/$f" ] && echo "netns_signaling_call: $f $(cat "$DIR/$f") ms"
done
for f in host-ended-1 host-ended-2 ctl-states; do
  [ -e "$DIR/$f" ] && echo "netns_signaling_call: $f: $(cat "$DIR/$f")"
done
if [ $CTL_RC != 0 ] || [ $HOST_OK != 1 ]; then
  netns_call_show_failure netns_signaling_call "$DIR"
  echo "---- server log"
  tail -20 "$DIR/server.log"
  exit 1
fi
echo "netns_signaling_call: passed"
