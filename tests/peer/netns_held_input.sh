#!/usr/bin/env bash
# Keys and buttons a controller holds are let go of on the host however the call ends:
# hang-up, EndCall, a lost link (cut here when the controller asks), the controller quitting.
#   netns_held_input.sh NODE
NODE=$1
. "$(dirname "$0")/../support/netns.sh"
. "$(dirname "$0")/netns_call_driver.sh"
netns_init || exit $?
command -v Xvfb > /dev/null || { echo "netns_held_input: no Xvfb; skipped"; exit 77; }

DIR=$(mktemp -d /tmp/quorvale-netns-held.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT
ENV=(QUORVALE_NETNS_DIR="$DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=)

netns_pair ctl host || exit 1
netns_spawn host env "${ENV[@]}" "$NODE" --gtest_filter=NetnsHeldInput.Host > "$DIR/host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
netns_wait_file "$DIR/host-ready" 20 || { tail -20 "$DIR/host.log"; exit 1; }
netns_spawn ctl env "${ENV[@]}" "$NODE" --gtest_filter=NetnsHeldInput.Controller > "$DIR/ctl.log" 2>&1
CTL_PID=$NETNS_LAST_PID

# Call 3: the link goes down until the host has let go, then comes back for call 4.
if netns_wait_file "$DIR/cut-link" 120; then
  ip -n "$(netns_name ctl)" link set v0 down
  netns_wait_file "$DIR/released-3" 120
  ip -n "$(netns_name ctl)" link set v0 up
  netns_wait_up ctl v0
  touch "$DIR/link-up"
fi

netns_wait_pid "$CTL_PID" 120
CTL_RC=$?
netns_wait_pid "$HOST_PID" 20
HOST_RC=$?
HOST_OK=0
[ $HOST_RC = 0 ] && [ -e "$DIR/host-ok" ] && HOST_OK=1
for n in 1 2 3 4; do
  [ -e "$DIR/released-$n" ] && echo "netns_held_input: after call $n: $(cat "$DIR/released-$n")"
done
if [ $CTL_RC != 0 ] || [ $HOST_OK != 1 ]; then
  netns_call_show_failure netns_held_input "$DIR"
  exit 1
fi
echo "netns_held_input: passed"
