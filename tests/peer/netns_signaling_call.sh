#!/usr/bin/env bash
# Two installations in two network namespaces call each other through the real
# signaling server, which runs in the router namespace between them (forwarding
# on, so the peers' own candidates connect) with a certificate naming both of
# its addresses. Before them, a hostile client sends the server events of every wrong shape
# (tests/tools/signaling_malformed.mjs): each is dropped with its line, and the calls go on.
# The sizes of the relayed messages are printed from the server's log.
#   netns_signaling_call.sh NODE
NODE=$1
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }

DIR=$(mktemp -d /tmp/quorvale-netns-sigcall.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

PORT=8443
netns_signaling_server ctl host "$DIR" $PORT --verbose || exit 1
CTL_SIDE=$SERVER_A_SIDE
HOST_SIDE=$SERVER_B_SIDE

MALFORMED="$(cd "$(dirname "$0")/../tools" && pwd)/signaling_malformed.mjs"
netns_exec router timeout 60 node "$MALFORMED" "https://127.0.0.1:$PORT" "$DIR/certs/ca.crt" ||
  { echo "netns_signaling_call: the hostile client's events"; tail -20 "$DIR/server.log"; exit 1; }
BAD=$(grep -c ' signaling: bad event ' "$DIR/server.log")
[ "$BAD" -ge 20 ] || { echo "netns_signaling_call: $BAD bad-event lines"; exit 1; }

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
# What a call relays: offers and answers with their candidates.
grep -o 'signaling: message [^ ]* -> [^,]*, [0-9]* characters' "$DIR/server.log" |
  awk '{ n = $(NF - 1); c++; t += n; if (n > m) m = n }
       END { printf "netns_signaling_call: %d messages relayed, data %d characters at most, %d in all\n", c, m, t }'
if [ $CTL_RC != 0 ] || [ $HOST_OK != 1 ]; then
  netns_call_show_failure netns_signaling_call "$DIR"
  echo "---- server log"
  tail -20 "$DIR/server.log"
  exit 1
fi
echo "netns_signaling_call: passed"
