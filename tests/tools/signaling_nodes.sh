#!/usr/bin/env bash
# Two signaling server nodes in the router namespace, sharing a redis-server of their own
# on the router's loopback; the host installation logs in on node B, the controller on
# node A, and they call each other across the two. A second installation under the host's
# id is refused on node A; node B is killed, the host goes offline, B comes back, the host
# logs in again and a second call goes through, and the controller lost nothing.
#   signaling_nodes.sh NODE
NODE=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/netns.sh"
command -v redis-server > /dev/null || { echo "redis-server is missing: skipped"; exit 77; }
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }
SERVER_JS=$(cd "$HERE/../../tools/signaling" && pwd)/server.js

DIR=$(mktemp -d /tmp/quorvale-nodes.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

# wait_for FILE PATTERN SECONDS
wait_for() {
  local end=$((SECONDS + $3))
  until grep -q "$2" "$1" 2> /dev/null; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}
wait_mark() {
  local end=$((SECONDS + $2))
  until [ -e "$DIR/$1" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

netns_routed ctl host router on || exit 1
CTL_SIDE=${NETNS_ADDR[router]}
HOST_SIDE=${NETNS_ADDR[router-b]}
sh "$(dirname "$SERVER_JS")/make-certs.sh" "$DIR/certs" "IP:$CTL_SIDE" "IP:$HOST_SIDE" \
  > "$DIR/certs.log" 2>&1 || { cat "$DIR/certs.log"; exit 1; }

netns_spawn router node "$HERE/redis_server.mjs" "$DIR/redis" > "$DIR/redis.log" 2>&1
wait_for "$DIR/redis.log" '^redis [0-9]' 20 || { cat "$DIR/redis.log"; exit 1; }
REDIS_URL="redis://127.0.0.1:$(sed -n 's/^redis \([0-9]*\)$/\1/p' "$DIR/redis.log")"

# A short heartbeat, so that a dead node's ids run out soon: 2 x 1000 + 1000 ms.
PING=(--ping-interval 1000 --ping-timeout 1000)
LEASE_MS=3000
start_node() {  # start_node NAME PORT
  netns_spawn router node "$SERVER_JS" --port "$2" --host 0.0.0.0 --cert-dir "$DIR/certs" \
    --redis "$REDIS_URL" "${PING[@]}" "${NETNS_TEST_IDS[@]}" --verbose >> "$DIR/$1.log" 2>&1
  NODE_PID=$NETNS_LAST_PID
  local before=$3
  local end=$((SECONDS + 20))
  until [ "$(grep -c listening "$DIR/$1.log")" -gt "${before:-0}" ]; do
    [ $SECONDS -lt $end ] || { cat "$DIR/$1.log"; return 1; }
    sleep 0.05
  done
}
start_node a 8443 || exit 1
A_PID=$NODE_PID
start_node b 8444 || exit 1
B_PID=$NODE_PID

COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=
        QUORVALE_NODES_LEASE_MS=$LEASE_MS)
netns_spawn host env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$HOST_SIDE:8444" \
  "$NODE" --gtest_filter=SignalingNodes.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_spawn ctl env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$CTL_SIDE:8443" \
  "$NODE" --gtest_filter=SignalingNodes.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

SECOND_RC=1
if wait_mark host-ready 60; then
  netns_spawn ctl env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$CTL_SIDE:8443" \
    "$NODE" --gtest_filter=SignalingNodes.Second > "$DIR/second.log" 2>&1
  netns_wait_pid "$NETNS_LAST_PID" 60
  SECOND_RC=$?
fi
touch "$DIR/second-done"

if wait_mark kill-b 150; then
  kill -KILL "$B_PID"
  wait "$B_PID" 2> /dev/null
  touch "$DIR/b-killed"
  if wait_mark host-offline 60; then
    start_node b 8444 1 || exit 1
  fi
fi

netns_wait_pid "$CTL_PID" 240
CTL_RC=$?
netns_wait_pid "$HOST_PID" 60
HOST_RC=$?
# The controller's node dropped nobody of ours.
A_DROPPED=$(grep -c ' signaling: dropped .*id=nodes-' "$DIR/a.log")
if [ $CTL_RC != 0 ] || [ $HOST_RC != 0 ] || [ $SECOND_RC != 0 ] || [ "$A_DROPPED" != 0 ] ||
   [ ! -e "$DIR/host-ok" ]; then
  echo "signaling_nodes: controller rc=$CTL_RC, host rc=$HOST_RC, second rc=$SECOND_RC," \
    "dropped on node A: $A_DROPPED"
  for f in ctl host second; do
    echo "---- $f log (failures and last lines)"
    grep -A6 'Failure' "$DIR/$f.log" | head -60
    tail -15 "$DIR/$f.log"
  done
  for f in a b redis; do
    echo "---- $f log"
    grep -v ' signaling: \(message\|status\|connect\)' "$DIR/$f.log" | tail -30
  done
  exit 1
fi
grep ' signaling: \(login\|dropped\|node\)' "$DIR/a.log" "$DIR/b.log"
echo "signaling_nodes: passed"
