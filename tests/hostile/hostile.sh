#!/usr/bin/env bash
# A hostile peer against a real host, between two network namespaces, through the real
# signaling server in the router namespace between them.
#   hostile.sh NODE CASE [HOST]   (CASE: the other side's test, e.g. BeforeAccept; HOST: the
#                                 host's, Host unless the host is the attacker)
NODE=$1 CASE=$2 HOST_CASE=${3:-Host}
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }
command -v Xvfb > /dev/null || { echo "hostile: no Xvfb; skipped"; exit 77; }

DIR=$(mktemp -d /tmp/quorvale-hostile.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

PORT=8443
netns_signaling_server atk host "$DIR" $PORT || exit 1
ATK_SIDE=$SERVER_A_SIDE
HOST_SIDE=$SERVER_B_SIDE

# Under AddressSanitizer freed memory waits in a quarantine of 256 MB, which the flood's
# memory figures would take for growth: a small one keeps them telling.
COMMON=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16")
netns_spawn host env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$HOST_SIDE:$PORT" \
  "$NODE" --gtest_filter="Hostile.$HOST_CASE" > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 30 || { echo "host did not start"; tail -30 "$DIR/host.log"; exit 1; }
netns_spawn atk env "${COMMON[@]}" QUORVALE_NETNS_SERVER_URL="https://$ATK_SIDE:$PORT" \
  "$NODE" --gtest_filter="Hostile.$CASE" > "$DIR/atk.log" 2>&1
ATK_PID=$NETNS_LAST_PID

netns_wait_pid "$ATK_PID" 400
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
