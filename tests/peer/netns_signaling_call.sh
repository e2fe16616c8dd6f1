#!/usr/bin/env bash
# Two installations in two network namespaces call each other through the real
# signaling server, which runs in the router namespace between them (forwarding
# on, so the peers' own candidates connect) with a certificate naming both of
# its addresses.
#   netns_signaling_call.sh NODE
NODE=$1
SERVER_JS=$(cd "$(dirname "$0")/../../tools/signaling" && pwd)/server.js
MAKE_CERTS=$(dirname "$SERVER_JS")/make-certs.sh
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }

DIR=$(mktemp -d /tmp/quorvale-netns-sigcall.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

netns_routed ctl host router on || exit 1
CTL_SIDE=${NETNS_ADDR[router]}
HOST_SIDE=${NETNS_ADDR[router-b]}
sh "$MAKE_CERTS" "$DIR/certs" "IP:$CTL_SIDE" "IP:$HOST_SIDE" > "$DIR/certs.log" 2>&1 ||
  { cat "$DIR/certs.log"; exit 1; }

PORT=8443
netns_spawn router node "$SERVER_JS" --port $PORT --host 0.0.0.0 --cert-dir "$DIR/certs" \
  > "$DIR/server.log" 2>&1
for i in $(seq 1 200); do
  grep -q listening "$DIR/server.log" && break
  sleep 0.05
done
grep -q listening "$DIR/server.log" || { echo "server did not start"; cat "$DIR/server.log"; exit 1; }

COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=)
netns_spawn host env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$HOST_SIDE:$PORT" \
  "$NODE" --gtest_filter=NetnsSignalingCall.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_spawn ctl env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$CTL_SIDE:$PORT" \
  "$NODE" --gtest_filter=NetnsSignalingCall.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

# The controller asks for the host to vanish during its third call.
netns_call_kill_host "$DIR" "$HOST_PID" "$CTL_PID" 90 60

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
