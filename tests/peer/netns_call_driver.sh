# The end of a two-namespace call driver, sourced after tests/support/netns.sh. The
# controller writes DIR/kill-host when the host is to vanish, the host DIR/host-ok once all
# its checks passed; their output is in DIR/ctl.log and DIR/host.log.

# netns_call_kill_host DIR HOST_PID CTL_PID MARK_SECONDS CTL_SECONDS: waits for the mark (or
# the controller's end), kills the host, waits for the controller. Sets HOST_OK (1 when the
# host passed) and CTL_RC.
netns_call_kill_host() {
  local dir=$1 host_pid=$2 ctl_pid=$3 i
  for i in $(seq 1 $(($4 * 10))); do
    [ -e "$dir/kill-host" ] && break
    kill -0 "$ctl_pid" 2> /dev/null || break
    sleep 0.1
  done
  HOST_OK=0
  [ -e "$dir/host-ok" ] && HOST_OK=1
  kill -KILL "$host_pid" 2> /dev/null
  netns_wait_pid "$ctl_pid" "$5"
  CTL_RC=$?
}

# netns_call_show_failure NAME DIR: the outcome and both logs' failures and last lines;
# the logs are kept in $QUORVALE_NETNS_KEEP_LOGS when set.
netns_call_show_failure() {
  local f
  echo "$1: controller rc=$CTL_RC, host checks passed=$HOST_OK"
  for f in host ctl; do
    echo "---- $f log (failures and last lines)"
    grep -A4 'Failure' "$2/$f.log" | head -60
    tail -15 "$2/$f.log"
  done
  [ -n "$QUORVALE_NETNS_KEEP_LOGS" ] && cp "$2"/*.log "$QUORVALE_NETNS_KEEP_LOGS"/
}
