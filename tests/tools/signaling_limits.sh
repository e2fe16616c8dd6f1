#!/usr/bin/env bash
# The signaling server with its default bounds in the router namespace between two
# installations; a third client, in the router namespace itself (127.0.0.1), breaks each
# bound in turn (one of them stops reading while another floods it) while the two log in and
# call each other.
#   signaling_limits.sh NODE
NODE=$1
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }

DIR=$(mktemp -d /tmp/quorvale-limits.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

PORT=8443
# The server's defaults but for the relay bounds and the unsent bytes a connection may hold
# (the node's figures): the stalled reader is reached only once the kernel's buffers are full,
# which takes more than a sender may relay to one id.
netns_signaling_server ctl host "$DIR" $PORT --max-data-bytes 60000 --pair-messages 0 \
  --pair-bytes 0 --target-messages 0 --target-bytes 0 --max-unsent-bytes 1048576 || exit 1
CTL_SIDE=$SERVER_A_SIDE
HOST_SIDE=$SERVER_B_SIDE

COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=)
netns_spawn host env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$HOST_SIDE:$PORT" \
  "$NODE" --gtest_filter=SignalingLimits.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_spawn ctl env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$CTL_SIDE:$PORT" \
  "$NODE" --gtest_filter=SignalingLimits.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID
UNREAD="$(cd "$(dirname "$0")" && pwd)/signaling_unread.mjs"
netns_spawn router env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://127.0.0.1:$PORT" \
  QUORVALE_NETNS_UNREAD="$UNREAD" "$NODE" --gtest_filter=SignalingLimits.Client \
  > "$DIR/client.log" 2>&1
CLIENT_PID=$NETNS_LAST_PID

netns_wait_pid "$CLIENT_PID" 240
CLIENT_RC=$?
netns_wait_pid "$CTL_PID" 150
CTL_RC=$?
netns_wait_pid "$HOST_PID" 60
HOST_RC=$?
# Every line the server wrote about a dropped client is about the bad one.
GOOD_DROPPED=$(grep -c ' signaling: dropped .*id=limits-' "$DIR/server.log")
grep ' signaling: dropped' "$DIR/server.log"
if [ $CLIENT_RC != 0 ] || [ $CTL_RC != 0 ] || [ $HOST_RC != 0 ] || [ "$GOOD_DROPPED" != 0 ] ||
   [ ! -e "$DIR/host-ok" ]; then
  echo "signaling_limits: client rc=$CLIENT_RC, controller rc=$CTL_RC, host rc=$HOST_RC," \
    "good installations dropped $GOOD_DROPPED times"
  for f in client ctl host; do
    echo "---- $f log (failures and last lines)"
    grep -A6 'Failure' "$DIR/$f.log" | head -60
    tail -15 "$DIR/$f.log"
  done
  echo "---- server log"
  tail -30 "$DIR/server.log"
  exit 1
fi
echo "signaling_limits: passed"
