#!/usr/bin/env bash
# Two installations in two network namespaces go through the call protocol: handshake,
# device information, input, cursor relay and clipboard, four calls in a row.
#   netns_call_protocol.sh NODE
NODE=$1
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?

DIR=$(mktemp -d /tmp/quorvale-netns-protocol.XXXXXX)
cleanup_dir() { rm -rf "$DIR"; }
trap 'netns_cleanup; cleanup_dir' EXIT
ENV=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=)

netns_pair ctl host || exit 1
netns_spawn host env "${ENV[@]}" "$NODE" --gtest_filter=NetnsCallProtocol.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 20 || exit 1
netns_spawn ctl env "${ENV[@]}" "$NODE" --gtest_filter=NetnsCallProtocol.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

netns_wait_pid "$CTL_PID" 200
CTL_RC=$?
HOST_OK=0
[ -e "$DIR/host-ok" ] && HOST_OK=1
kill -KILL "$HOST_PID" 2> /dev/null
if [ $CTL_RC != 0 ] || [ $HOST_OK != 1 ]; then
  netns_call_show_failure netns_call_protocol "$DIR"
  exit 1
fi
echo "netns_call_protocol: passed"
