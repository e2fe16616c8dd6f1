#!/usr/bin/env bash
# Ids bound to installations (netns_login_binding_node.cc has the roles):
#  - the server in the router namespace between ctl and host, with bindings that lapse after
#    25 s unused: the host logs in, a second installation under its id is refused while the
#    controller calls the host, the server restarts, the host logs in again and is called
#    again; once the host has been gone past the lapse, it logs in again and binds the id anew;
#  - a second server at the far end of a slow link (600 ms each way): the holder there keeps
#    its id while its own secret asks for it again and again from beside the server.
#   netns_login_binding.sh NODE LOSSY_LINK
NODE=$1
LOSSY_LINK=$2
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
command -v node > /dev/null || { echo "node is missing"; exit 1; }
[ -x "$LOSSY_LINK" ] || { echo "no lossy link program: $LOSSY_LINK"; exit 1; }
SERVER_JS=$(cd "$(dirname "$0")/../../tools/signaling" && pwd)/server.js

DIR=$(mktemp -d /tmp/quorvale-binding.XXXXXX)
SLOW=$DIR/slow
mkdir -p "$SLOW"
trap 'netns_cleanup; rm -rf "$DIR"' EXIT

PORT=8443
LAPSE_DAYS=0.0003  # 25.9 s
netns_signaling_server ctl host "$DIR" $PORT --binding-days $LAPSE_DAYS --verbose || exit 1
SERVER_PID=$NETNS_LAST_PID
CTL_URL="https://$SERVER_A_SIDE:$PORT"
HOST_URL="https://$SERVER_B_SIDE:$PORT"

netns_lossy slowsrv slowhost slowlink 0 600 "$LOSSY_LINK" || exit 1
SLOW_LOSSY_PID=$NETNS_LOSSY_PID
sh "$(dirname "$SERVER_JS")/make-certs.sh" "$SLOW/certs" "IP:${NETNS_ADDR[slowsrv]}" \
  > "$SLOW/certs.log" 2>&1 || { cat "$SLOW/certs.log"; exit 1; }
# A short heartbeat: the holder's answers come 1.2 s after each ping, much later than the
# interval; every refused login is counted, so the bound is raised for the rival's many.
netns_spawn slowsrv node "$SERVER_JS" --port $PORT --host 0.0.0.0 --cert-dir "$SLOW/certs" \
  --state-dir "$SLOW/signaling-state" --ping-interval 300 --max-bad-events 100 \
  "${NETNS_TEST_IDS[@]}" --verbose \
  > "$SLOW/server.log" 2>&1
for _ in $(seq 1 200); do grep -q listening "$SLOW/server.log" && break; sleep 0.05; done
grep -q listening "$SLOW/server.log" || { cat "$SLOW/server.log"; exit 1; }

COMMON=(QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=)
role() {  # role NAMESPACE DIR URL NAME
  netns_spawn "$1" env "${COMMON[@]}" QUORVALE_NETNS_DIR="$2" QUORVALE_NETNS_SERVER_URL="$3" \
    "$NODE" --gtest_filter="NetnsLoginBinding.$4" > "$2/$4.log" 2>&1
  ROLE_PID=$NETNS_LAST_PID
}
role host "$DIR" "$HOST_URL" Host; HOST_PID=$ROLE_PID
role ctl "$DIR" "$CTL_URL" Controller; CTL_PID=$ROLE_PID
role ctl "$DIR" "$CTL_URL" Second; SECOND_PID=$ROLE_PID
role slowhost "$SLOW" "https://${NETNS_ADDR[slowsrv]}:$PORT" SlowHolder; SLOW_HOLDER_PID=$ROLE_PID
role slowsrv "$SLOW" "https://127.0.0.1:$PORT" SlowRival; SLOW_RIVAL_PID=$ROLE_PID

declare -A RC=()
# The host asks for the restart between its two calls (bounded).
end=$((SECONDS + 150))
until [ -e "$DIR/restart-server" ] || [ $SECONDS -ge $end ] ||
      ! kill -0 "$HOST_PID" 2> /dev/null; do
  sleep 0.1
done
if [ -e "$DIR/restart-server" ]; then
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" 2> /dev/null
  netns_spawn router node "$SERVER_JS" --port $PORT --host 0.0.0.0 --cert-dir "$DIR/certs" \
    --state-dir "$DIR/signaling-state" --binding-days $LAPSE_DAYS "${NETNS_TEST_IDS[@]}" --verbose \
    >> "$DIR/server.log" 2>&1
  SERVER_PID=$NETNS_LAST_PID
fi
for name in HOST CTL SECOND SLOW_HOLDER SLOW_RIVAL; do
  pid_var=${name}_PID
  netns_wait_pid "${!pid_var}" 150
  RC[$name]=$?
done

# The host is gone; once its binding has lapsed it comes back.
if [ "${RC[HOST]}" = 0 ]; then
  sleep 30
  role host "$DIR" "$HOST_URL" HostAfterLapse; AGAIN_PID=$ROLE_PID
  role ctl "$DIR" "$CTL_URL" SecondAfterLapse; SECOND_AGAIN_PID=$ROLE_PID
  netns_wait_pid "$SECOND_AGAIN_PID" 90
  RC[SECOND_AGAIN]=$?
  netns_wait_pid "$AGAIN_PID" 30
  RC[AGAIN]=$?
fi

failed=0
for name in HOST CTL SECOND SLOW_HOLDER SLOW_RIVAL AGAIN SECOND_AGAIN; do
  [ "${RC[$name]:-missing}" = 0 ] || { echo "netns_login_binding: $name rc=${RC[$name]:-not run}"; failed=1; }
done
check_log() {  # check_log FILE PATTERN WHAT
  grep -q -- "$2" "$1" || { echo "netns_login_binding: no line for $3 in $(basename "$1")"; failed=1; }
}
check_log "$DIR/server.log" " signaling: refused .* id=binding-host: bound to another installation" \
  "the refused second installation"
check_log "$DIR/server.log" " signaling: binding of binding-host lapsed" "the lapse"
if grep -q "no answer to a ping" "$SLOW/server.log"; then
  echo "netns_login_binding: the slow holder's id was taken over"
  failed=1
fi
# No secret anywhere in the servers' output or the installations' logs.
for f in "$DIR"/*-data/installation_secret "$SLOW"/*-data/installation_secret; do
  [ -e "$f" ] || continue
  secret=$(head -c 43 "$f")
  if grep -rqF -- "$secret" "$DIR"/*.log "$SLOW"/*.log; then
    echo "netns_login_binding: a secret in a log"
    failed=1
  fi
done
if [ $failed != 0 ]; then
  for f in "$DIR"/*.log "$SLOW"/*.log; do
    echo "---- $f (failures and last lines)"
    grep -A6 'Failure' "$f" | head -40
    tail -12 "$f"
  done
  exit 1
fi
kill -TERM "$SLOW_LOSSY_PID" 2> /dev/null
echo "netns_login_binding: passed"
