#!/usr/bin/env bash
# Two installations in two network namespaces call each other: the real peer
# objects, signaling relayed over a Unix socket in a shared folder.
#   netns_call.sh NODE direct   one veth link, host candidates
#   netns_call.sh NODE turn     two subnets joined by a router namespace with
#                               forwarding off; coturn there relays (relay only)
NODE=$1
MODE=${2:-direct}
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?

DIR=$(mktemp -d /tmp/quorvale-netns-call.XXXXXX)
cleanup_dir() { rm -rf "$DIR"; }
trap 'netns_cleanup; cleanup_dir' EXIT

ENV_CTL=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=)
ENV_HOST=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=)
if [ "$MODE" = turn ]; then
  command -v turnserver > /dev/null || { echo "coturn (turnserver) is missing"; exit 1; }
  netns_routed ctl host relay off || exit 1
  # A throw-away credential for this run only; passed by environment, never logged. The
  # pid file and user database in this run's folder: their defaults are the machine's
  # own, shared with any other coturn running beside this test.
  TURN_PASS=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  netns_spawn relay turnserver -n --no-cli --no-tls --no-dtls --lt-cred-mech \
    --realm=quorvale.test --user="test:$TURN_PASS" --listening-port=3478 \
    --listening-ip=198.51.100.1 --listening-ip=203.0.113.1 --relay-ip=198.51.100.1 \
    --allow-loopback-peers --pidfile="$DIR/turnserver.pid" --userdb="$DIR/turndb" \
    --log-file=stdout --no-stdout-log > "$DIR/turnserver.log" 2>&1
  TURN_ENV=(QUORVALE_TURN_USER=test QUORVALE_TURN_PASSWORD="$TURN_PASS" QUORVALE_NETNS_RELAY_ONLY=1)
  ENV_CTL=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST=198.51.100.1 QUORVALE_TURN_HOST=198.51.100.1 "${TURN_ENV[@]}")
  ENV_HOST=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST=203.0.113.1 QUORVALE_TURN_HOST=203.0.113.1 "${TURN_ENV[@]}")
  # Before a peer gathers its candidates: the relay answers on both of its addresses.
  turn_listening() {
    local sockets
    sockets=$(netns_exec relay ss -Hlun 'sport = :3478')
    [[ $sockets == *198.51.100.1:3478* && $sockets == *203.0.113.1:3478* ]]
  }
  netns_until 60 turn_listening || { echo "turnserver did not listen"; cat "$DIR/turnserver.log"; exit 1; }
else
  netns_pair ctl host || exit 1
fi

netns_spawn host env "${ENV_HOST[@]}" "$NODE" --gtest_filter=NetnsCall.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 20 || exit 1
netns_spawn ctl env "${ENV_CTL[@]}" "$NODE" --gtest_filter=NetnsCall.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

# The controller asks for the host to vanish once both calls are done.
netns_call_kill_host "$DIR" "$HOST_PID" "$CTL_PID" 180 120

for f in connected-1 connected-2 failed-after; do
  [ -e "$DIR/$f" ] && echo "netns_call $MODE: $f $(cat "$DIR/$f") ms"
done
if [ $CTL_RC != 0 ] || [ $HOST_OK != 1 ]; then
  netns_call_show_failure "netns_call $MODE" "$DIR"
  [ "$MODE" = turn ] && tail -20 "$DIR/turnserver.log"
  exit 1
fi
echo "netns_call $MODE: passed"
