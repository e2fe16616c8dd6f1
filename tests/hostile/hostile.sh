#!/usr/bin/env bash
# A hostile peer against a real host, between two network namespaces, through the real
# signaling server in the router namespace between them.
#   hostile.sh NODE CASE     (CASE: the attacker's test, e.g. BeforeAccept)
NODE=$1 CASE=$2
SERVER_JS=$(cd "$(dirname "$0")/../../tools/signaling" && pwd)/server.js
MAKE_CERTS=$(dirname "$SERVER_JS")/make-certs.sh
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }
command -v Xvfb > /dev/null || { echo "hostile: no Xvfb; skipped"; exit 77; }

DIR=$(mktemp -d /tmp/quorvale-hostile.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

netns_routed atk host router on || exit 1
ATK_SIDE=${NETNS_ADDR[router]}
HOST_SIDE=${NETNS_ADDR[router-b]}
sh "$MAKE_CERTS" "$DIR/certs" "IP:$ATK_SIDE" "IP:$HOST_SIDE" > "$DIR/certs.log" 2>&1 ||
  { cat "$DIR/certs.log"; exit 1; }

PORT=8443
netns_spawn router node "$SERVER_JS" --port $PORT --host 0.0.0.0 --cert-dir "$DIR/certs" \
  > "$DIR/server.log" 2>&1
for i in $(seq 1 200); do
  grep -q listening "$DIR/server.log" && break
  sleep 0.05
done
grep -q listening "$DIR/server.log" || { echo "server did not start"; cat "$DIR/server.log"; exit 1; }

# Under AddressSanitizer freed memory waits in a quarantine of 256 MB, which the flood's
# memory figures would take for growth: a small one keeps them telling.
COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16")
netns_spawn host env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$HOST_SIDE:$PORT" \
  "$NODE" --gtest_filter=Hostile.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 30 || { echo "host did not start"; tail -30 "$DIR/host.log"; exit 1; }
netns_spawn atk env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$ATK_SIDE:$PORT" \
  "$NODE" --gtest_filter="Hostile.$CASE" > "$DIR/atk.log" 2>&1
ATK_PID=$NETNS_LAST_PID

netns_wait_pid "$ATK_PID" 100
ATK_RC=$?
touch "$DIR/done"
netns_wait_pid "$HOST_PID" 15
HOST_RC=$?
if [ $ATK_RC != 0 ] || [ $HOST_RC != 0 ]; then
  echo "---- attacker ($ATK_RC)"; tail -60 "$DIR/atk.log"
  echo "---- host ($HOST_RC)"; tail -60 "$DIR/host.log"
  echo "---- server"; tail -20 "$DIR/server.log"
  exit 1
fi
grep -E '^\[ +(OK|FAILED) +\]|^hostile:' "$DIR/atk.log"
echo "hostile $CASE: passed"
