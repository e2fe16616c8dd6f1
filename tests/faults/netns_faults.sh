#!/usr/bin/env bash
# Network faults during calls between two namespaces, through the real signaling server.
#   netns_faults.sh server|peer|lossy|offline|silent NODE [LOSSY_LINK]
# server: both installations reach the server in the router namespace between them; the
#         server is killed and restarted when the controller asks (kill-server-N,
#         restart-server-N), during a call and between calls.
# peer:   as server; the host is killed and started again when the controller asks
#         (kill-host-N), then the controller (kill-ctl-N).
# lossy:  one segment through the user-space lossy link (10 % lost, 100 ms each way); the
#         server runs in the controller's namespace, so the host's login crosses the link.
# offline: as server; the controller's link is cut when it asks (cut-link-N), for 5 s and
#         until the host noticed (host-noticed-N).
# silent: as server; a silent caller and then the controller, both in the controller's
#         namespace.
FAULT=$1
NODE=$2
LOSSY_LINK=$3
SERVER_JS=$(cd "$(dirname "$0")/../../tools/signaling" && pwd)/server.js
MAKE_CERTS=$(dirname "$SERVER_JS")/make-certs.sh
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }

DIR=$(mktemp -d /tmp/quorvale-faults.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT
PORT=8443

case "$FAULT" in
  server | peer | offline | silent)
    netns_routed ctl host router on || exit 1
    SERVER_NS=router
    CTL_URL="https://${NETNS_ADDR[router]}:$PORT"
    HOST_URL="https://${NETNS_ADDR[router-b]}:$PORT"
    NAMES=("IP:${NETNS_ADDR[router]}" "IP:${NETNS_ADDR[router-b]}")
    ;;
  lossy)
    [ -x "$LOSSY_LINK" ] || { echo "no lossy link program: $LOSSY_LINK"; exit 1; }
    netns_lossy ctl host link 10 100 "$LOSSY_LINK" || exit 1
    SERVER_NS=ctl
    CTL_URL="https://${NETNS_ADDR[ctl]}:$PORT"
    HOST_URL=$CTL_URL
    NAMES=("IP:${NETNS_ADDR[ctl]}")
    ;;
  *)
    echo "usage: $0 server|peer|lossy|offline|silent NODE [LOSSY_LINK]"
    exit 2
    ;;
esac
sh "$MAKE_CERTS" "$DIR/certs" "${NAMES[@]}" > "$DIR/certs.log" 2>&1 ||
  { cat "$DIR/certs.log"; exit 1; }

SERVER_STARTS=0
start_server() {
  SERVER_STARTS=$((SERVER_STARTS + 1))
  netns_spawn $SERVER_NS node "$SERVER_JS" --port $PORT --host 0.0.0.0 \
    --cert-dir "$DIR/certs" --state-dir "$DIR/signaling-state" "${NETNS_TEST_IDS[@]}" --verbose \
    >> "$DIR/server.log" 2>&1
  SERVER_PID=$NETNS_LAST_PID
  local i
  for i in $(seq 1 200); do
    [ "$(grep -c listening "$DIR/server.log")" -ge $SERVER_STARTS ] && return 0
    sleep 0.05
  done
  echo "server did not start"
  cat "$DIR/server.log"
  return 1
}

COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= QUORVALE_FAULT="$FAULT")
start_host() {
  netns_spawn host env "${COMMON[@]}" QUORVALE_FAULT_GEN=$1 QUORVALE_NETNS_SERVER_URL="$HOST_URL" \
    "$NODE" --gtest_filter=NetnsFaults.Host > "$DIR/host-$1.log" 2>&1
  HOST_PID=$NETNS_LAST_PID
}
start_ctl() {
  netns_spawn ctl env "${COMMON[@]}" QUORVALE_FAULT_GEN=$1 QUORVALE_NETNS_SERVER_URL="$CTL_URL" \
    "$NODE" --gtest_filter=NetnsFaults.Controller > "$DIR/ctl-$1.log" 2>&1
  CTL_PID=$NETNS_LAST_PID
}
kill_wait() {
  kill -KILL "$1" 2> /dev/null
  wait "$1" 2> /dev/null
}
# asked MARK: whether the controller asked for MARK and it was not done yet.
asked() {
  [ -e "$DIR/$1" ] && [ ! -e "$DIR/$1.done" ] && touch "$DIR/$1.done"
}

start_server || exit 1
start_host 1
start_ctl 1

# Acts on the controller's requests until the last controller ends (bounded).
LIMIT=400
end=$((SECONDS + LIMIT))
while kill -0 "$CTL_PID" 2> /dev/null && [ $SECONDS -lt $end ]; do
  for n in 1 2; do
    if asked kill-server-$n; then
      kill_wait "$SERVER_PID"
      touch "$DIR/server-down-$n"
    fi
    if asked restart-server-$n; then
      start_server || exit 1
      touch "$DIR/server-up-$n"
    fi
    if asked kill-host-$n; then
      kill_wait "$HOST_PID"
      start_host $((n + 1))
    fi
    if asked cut-link-$n; then
      # 5 s, and on until the host's WebRTC has noticed the break (bounded).
      ip -n "$(netns_name ctl)" link set v0 down
      sleep 5
      netns_wait_file "$DIR/host-noticed-$n" 30
      ip -n "$(netns_name ctl)" link set v0 up
      netns_wait_up ctl v0
      # The route through the link went with it.
      ip -n "$(netns_name ctl)" route replace default via "${NETNS_ADDR[router]}"
      touch "$DIR/link-up-$n"
    fi
    if asked kill-ctl-$n; then
      kill_wait "$CTL_PID"
      start_ctl $((n + 1))
    fi
  done
  sleep 0.1
done
netns_wait_pid "$CTL_PID" 5
CTL_RC=$?
netns_wait_pid "$HOST_PID" 60
HOST_RC=$?

for f in "$DIR"/host-ended-*; do
  [ -e "$f" ] && echo "netns_faults: $(basename "$f"): host states $(cat "$f")"
done
if [ $CTL_RC != 0 ] || [ $HOST_RC != 0 ] || [ ! -e "$DIR/host-ok" ]; then
  echo "netns_faults $FAULT: controller rc=$CTL_RC, host rc=$HOST_RC"
  for f in "$DIR"/ctl-*.log "$DIR"/host-*.log; do
    echo "---- $(basename "$f") (failures and last lines)"
    grep -A6 'Failure' "$f" | head -60
    tail -15 "$f"
  done
  echo "---- server log"
  tail -20 "$DIR/server.log"
  [ -n "$QUORVALE_NETNS_KEEP_LOGS" ] && cp "$DIR"/*.log "$QUORVALE_NETNS_KEEP_LOGS"/
  exit 1
fi
if [ -n "${NETNS_LOSSY_PID:-}" ]; then
  kill -TERM "$NETNS_LOSSY_PID" 2> /dev/null
  wait "$NETNS_LOSSY_PID" 2> /dev/null
  echo "netns_faults: $(tail -1 "$NETNS_LOSSY_OUT")"
fi
echo "netns_faults $FAULT: passed"
