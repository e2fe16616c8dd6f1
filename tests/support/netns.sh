#!/usr/bin/env bash
# Network namespaces for tests that need a real network between processes.
#
# Source it from a bash test driver (needs root and iproute2):
#
#   . tests/support/netns.sh
#   netns_init || exit $?            # unique prefix, cleanup trap on EXIT (INT/TERM/HUP exit);
#                                    # 77 (CTest's skip code) when not root
#   netns_pair ctl host              # ctl 192.0.2.1 <-> host 192.0.2.2, one veth link
#   netns_routed ctl host relay off  # ctl 198.51.100.2 - relay - 203.0.113.2 host,
#                                    # relay forwarding on|off (off: only relay's own
#                                    # services, e.g. TURN, join the two sides)
#   netns_lossy ctl host link 10 100 "$LOSSY_LINK"
#                                    # ctl 192.0.2.1 <-> host 192.0.2.2 on one segment
#                                    # carried by the user-space forwarder in `link`:
#                                    # 10 % of frames lost, each held 100 ms
#   netns_spawn host ./peer --role host   # background, PID kept for cleanup
#   netns_exec ctl ./peer --role controller
#   netns_wait_pid "$pid" 30         # bounded wait; returns the process's status
#
# Names passed in are short logical names; the real namespace is $NETNS_PREFIX<name>.
# Only documentation address ranges are used, and only inside the namespaces: the
# veth ends are created directly there, so nothing appears in the machine's own
# namespace. Cleanup kills every process this run started (by PID) and whatever still
# runs inside the run's namespaces, then deletes them, also after a failure.
# Tests built on it run beside each other: interfaces, addresses and ports live in the run's
# own namespaces; what they share with the machine (X display numbers, a daemon's default
# pid file or database) each test takes for itself.
#
# Run directly, `netns.sh selftest` builds both topologies and checks them.

NETNS_PREFIX=""
NETNS_NAMES=()
NETNS_PIDS=()
# Addresses that netns_pair/netns_routed gave each namespace (logical name -> address).
declare -A NETNS_ADDR=()

netns_log() { echo "netns: $*" >&2; }

netns_init() {
  if [ "$(id -u)" != 0 ]; then
    netns_log "needs root (ip netns); skipped"
    return 77
  fi
  command -v ip > /dev/null || { netns_log "iproute2 (ip) is missing"; return 1; }
  # Namespace names are at most ~15 characters in interface-free uses; keep it short.
  NETNS_PREFIX="qv$$$(printf '%04x' $((RANDOM % 65536)))-"
  netns_traps
}

# The clean-up on every way out: a signal ends the script through its EXIT trap, so that a
# script's own EXIT trap (netns_cleanup and its temporary folder) runs then too.
# netns_cleanup takes them down: a script that cleans up half-way and goes on sets them again.
netns_traps() {
  trap netns_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

netns_name() { echo "${NETNS_PREFIX}$1"; }

netns_add() {
  local ns
  ns=$(netns_name "$1")
  ip netns add "$ns" || return 1
  NETNS_NAMES+=("$1")
  # For the check of what a run left behind (scripts/leftovers.sh).
  local record
  local -a records
  IFS=: read -r -a records <<< "${QUORVALE_NETNS_RECORD:-}"
  for record in "${records[@]}"; do echo "$ns" >> "$record"; done
  ip -n "$ns" link set lo up
}

# netns_link A ifA addrA B ifB addrB: one veth pair, each end created in its namespace.
netns_link() {
  local a b
  a=$(netns_name "$1")
  b=$(netns_name "$4")
  ip link add "$2" netns "$a" type veth peer name "$5" netns "$b" || return 1
  [ -z "$3" ] || ip -n "$a" addr add "$3" dev "$2"
  [ -z "$6" ] || ip -n "$b" addr add "$6" dev "$5"
  ip -n "$a" link set "$2" up
  ip -n "$b" link set "$5" up
  netns_wait_up "$1" "$2" && netns_wait_up "$4" "$5"
}

# A peer started before its link is up misses the interface for seconds: wait.
netns_wait_up() {
  local ns i
  ns=$(netns_name "$1")
  for i in $(seq 1 100); do
    if ip -n "$ns" link show "$2" 2> /dev/null | grep -q 'state UP'; then
      return 0
    fi
    sleep 0.05
  done
  netns_log "link $2 in $1 never came up"
  return 1
}

netns_pair() {
  netns_add "$1" && netns_add "$2" || return 1
  netns_link "$1" v0 192.0.2.1/24 "$2" v0 192.0.2.2/24 || return 1
  NETNS_ADDR[$1]=192.0.2.1
  NETNS_ADDR[$2]=192.0.2.2
}

# netns_routed A B R on|off: A and B on two subnets joined only through R.
netns_routed() {
  local forward=0
  [ "$4" = on ] && forward=1
  netns_add "$1" && netns_add "$2" && netns_add "$3" || return 1
  netns_link "$1" v0 198.51.100.2/24 "$3" va 198.51.100.1/24 || return 1
  netns_link "$2" v0 203.0.113.2/24 "$3" vb 203.0.113.1/24 || return 1
  ip -n "$(netns_name "$1")" route add default via 198.51.100.1
  ip -n "$(netns_name "$2")" route add default via 203.0.113.1
  ip netns exec "$(netns_name "$3")" sysctl -qw net.ipv4.ip_forward=$forward
  NETNS_ADDR[$1]=198.51.100.2
  NETNS_ADDR[$2]=203.0.113.2
  NETNS_ADDR[$3]=198.51.100.1
  NETNS_ADDR[$3-b]=203.0.113.1
}

# The test programs name their ids ("netns-host"); the server takes the program's decimal
# ids unless told otherwise.
NETNS_TEST_IDS=(--id-pattern '^[0-9A-Za-z_-]{1,64}$')

# netns_signaling_server A B DIR PORT: A and B routed through "router", where the real
# signaling server listens on PORT with a certificate naming both of its addresses (made in
# DIR/certs; its log is DIR/server.log; its bindings in DIR/signaling-state). Further
# arguments go to the server. Sets SERVER_A_SIDE and SERVER_B_SIDE.
netns_signaling_server() {
  local server_js
  server_js=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/signaling" && pwd)/server.js
  netns_routed "$1" "$2" router on || return 1
  SERVER_A_SIDE=${NETNS_ADDR[router]}
  SERVER_B_SIDE=${NETNS_ADDR[router-b]}
  sh "$(dirname "$server_js")/make-certs.sh" "$3/certs" "IP:$SERVER_A_SIDE" "IP:$SERVER_B_SIDE" \
    > "$3/certs.log" 2>&1 || { cat "$3/certs.log"; return 1; }
  netns_spawn router node "$server_js" --port "$4" --host 0.0.0.0 --cert-dir "$3/certs" \
    --state-dir "$3/signaling-state" "${NETNS_TEST_IDS[@]}" "${@:5}" > "$3/server.log" 2>&1
  netns_until 60 grep -q listening "$3/server.log" && return 0
  echo "server did not start"
  cat "$3/server.log"
  return 1
}

# netns_lossy A B L LOSS_PERCENT DELAY_MS FORWARDER: A and B on one subnet whose frames
# all pass the lossy forwarder in L (this kernel has no netem). L has no addresses, so the
# forwarder is the only way across. Offloads are off on A and B: the forwarder copies
# frames as they are, and a frame with its checksum left to the hardware would arrive bad.
netns_lossy() {
  local out
  netns_add "$1" && netns_add "$2" && netns_add "$3" || return 1
  ip netns exec "$(netns_name "$3")" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
  netns_link "$1" v0 192.0.2.1/24 "$3" la "" || return 1
  netns_link "$2" v0 192.0.2.2/24 "$3" lb "" || return 1
  local side
  for side in "$1" "$2"; do
    netns_exec "$side" ethtool -K v0 tx off tso off gso off > /dev/null 2>&1 ||
      { netns_log "ethtool could not turn offloads off in $side"; return 1; }
  done
  NETNS_ADDR[$1]=192.0.2.1
  NETNS_ADDR[$2]=192.0.2.2
  out=$(mktemp)
  netns_spawn "$3" "$6" la lb "$4" "$5" > "$out"
  NETNS_LOSSY_OUT=$out
  NETNS_LOSSY_PID=$NETNS_LAST_PID
  lossy_up() { grep -q "lossy link up" "$out" || ! kill -0 "$NETNS_LOSSY_PID" 2> /dev/null; }
  netns_until 30 lossy_up && grep -q "lossy link up" "$out" && return 0
  netns_log "lossy link did not come up: $(cat "$out")"
  return 1
}

# netns_until SECONDS CMD...: true once CMD succeeds, tried every 50 ms; false after SECONDS
# (a failure bound, generous: a loaded machine starts a server in seconds, not in 100 ms).
netns_until() {
  local until=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.05
  done
}

netns_exec() {
  local ns
  ns=$(netns_name "$1")
  shift
  ip netns exec "$ns" "$@"
}

# Starts a command in the background inside a namespace; its PID is in NETNS_LAST_PID.
netns_spawn() {
  local ns
  ns=$(netns_name "$1")
  shift
  # Not through a function: $! must be the process itself (ip execs the command), or a
  # kill by PID would only hit a subshell.
  ip netns exec "$ns" "$@" &
  NETNS_LAST_PID=$!
  NETNS_PIDS+=("$NETNS_LAST_PID")
}

# netns_wait_pid PID SECONDS: waits at most SECONDS, then kills it (status 124).
netns_wait_pid() {
  local pid=$1 limit=$2 i
  for i in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$pid" 2> /dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.1
  done
  netns_log "process $pid still running after ${limit}s, killed"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  return 124
}

# Waits until a file exists (a process's readiness mark), at most SECONDS.
netns_wait_file() {
  local file=$1 limit=$2 i
  for i in $(seq 1 $((limit * 20))); do
    [ -e "$file" ] && return 0
    sleep 0.05
  done
  netns_log "$file did not appear within ${limit}s"
  return 1
}

netns_cleanup() {
  local pid name ns i left
  # Every step is tried, also from a script under `set -e`: a kill of a process that has
  # ended already fails, and must not end the clean-up before the namespaces go.
  local -
  set +e
  # A second Ctrl-C does not cut it short.
  trap - EXIT
  trap '' INT TERM HUP
  for pid in "${NETNS_PIDS[@]}"; do
    kill -TERM "$pid" 2> /dev/null
  done
  for name in "${NETNS_NAMES[@]}"; do
    ns=$(netns_name "$name")
    for pid in $(ip netns pids "$ns" 2> /dev/null); do
      kill -TERM "$pid" 2> /dev/null
    done
  done
  for i in $(seq 1 20); do
    left=0
    for pid in "${NETNS_PIDS[@]}"; do
      kill -0 "$pid" 2> /dev/null && left=1
    done
    [ $left = 0 ] && break
    sleep 0.1
  done
  for pid in "${NETNS_PIDS[@]}"; do
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  for name in "${NETNS_NAMES[@]}"; do
    ns=$(netns_name "$name")
    for pid in $(ip netns pids "$ns" 2> /dev/null); do
      kill -KILL "$pid" 2> /dev/null
    done
    ip netns delete "$ns" 2> /dev/null
  done
  NETNS_PIDS=()
  NETNS_NAMES=()
}

# netns_reaches NAME ADDR: whether NAME reaches ADDR at all. A TCP connect to a closed
# port is refused by a reachable host and times out otherwise (no ping needed).
netns_reaches() {
  local out
  out=$(netns_exec "$1" timeout 2 bash -c "exec 3<>/dev/tcp/$2/9" 2>&1)
  [ $? = 0 ] || [[ "$out" == *refused* ]]
}

# The lossy link carries traffic, delays it and loses about the share it was told to.
netns_selftest_lossy() {
  netns_lossy la lb ll 0 100 "$QUORVALE_LOSSY_LINK" || return 1
  local start end
  start=$(date +%s%N)
  netns_reaches la "${NETNS_ADDR[lb]}" || { netns_log "lossy: lb unreachable"; return 1; }
  end=$(date +%s%N)
  if [ $(((end - start) / 1000000)) -lt 200 ]; then
    netns_log "lossy: a round trip took $(((end - start) / 1000000)) ms, under twice the delay"
    return 1
  fi
  kill -TERM "$NETNS_LOSSY_PID"
  wait "$NETNS_LOSSY_PID" 2> /dev/null

  netns_lossy lx ly lz 50 0 "$QUORVALE_LOSSY_LINK" || return 1
  # The neighbour entry first, so that the datagrams below are all that crosses.
  netns_exec lx ip neigh replace 192.0.2.2 lladdr \
    "$(ip -n "$(netns_name ly)" -br link show v0 | awk '{print $3}')" dev v0
  netns_exec lx bash -c 'exec 3> /dev/udp/192.0.2.2/9; for i in $(seq 1 400); do echo x >&3; done'
  sleep 0.3
  kill -TERM "$NETNS_LOSSY_PID"
  wait "$NETNS_LOSSY_PID" 2> /dev/null
  local lost
  lost=$(sed -n 's/.* \([0-9]*\) lost,.*/\1/p' "$NETNS_LOSSY_OUT")
  if [ -z "$lost" ] || [ "$lost" -lt 140 ] || [ "$lost" -gt 260 ]; then
    netns_log "lossy: 50 % loss lost ${lost:-?} of about 400 frames: $(cat "$NETNS_LOSSY_OUT")"
    return 1
  fi
}

netns_selftest() {
  netns_init || return $?
  netns_pair a b || return 1
  netns_reaches a "${NETNS_ADDR[b]}" || { netns_log "pair: b unreachable"; return 1; }
  netns_routed c d r off || return 1
  netns_reaches c "${NETNS_ADDR[r]}" || { netns_log "routed: r unreachable"; return 1; }
  if netns_reaches c "${NETNS_ADDR[d]}"; then
    netns_log "routed: forwarding off, yet c reaches d"
    return 1
  fi
  netns_exec r sysctl -qw net.ipv4.ip_forward=1
  netns_reaches c "${NETNS_ADDR[d]}" || { netns_log "routed: forwarding on, d unreachable"; return 1; }
  if [ -n "${QUORVALE_LOSSY_LINK:-}" ]; then
    netns_selftest_lossy || return 1
  fi
  netns_spawn a sleep 60
  local prefix=$NETNS_PREFIX sleeper=$NETNS_LAST_PID
  # Compared by file identity: the text of /proc/PID/exe depends on the mount namespace
  # that `ip netns exec` made, and inside a chroot it is not the path we see.
  local i sleep_exe
  sleep_exe=$(stat -L -c %d:%i "$(command -v sleep)")
  for i in $(seq 1 50); do
    [ "$(stat -L -c %d:%i /proc/"$sleeper"/exe 2> /dev/null)" = "$sleep_exe" ] && break
    sleep 0.02
  done
  if [ "$(stat -L -c %d:%i /proc/"$sleeper"/exe 2> /dev/null)" != "$sleep_exe" ]; then
    netns_log "spawned PID is not the command itself"
    return 1
  fi
  netns_cleanup
  if kill -0 "$sleeper" 2> /dev/null || ip netns list | grep -q "^$prefix"; then
    netns_log "cleanup left processes or namespaces"
    return 1
  fi
  echo "netns selftest passed"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "$1" in
    selftest) netns_selftest ;;
    *) echo "usage: $0 selftest   (or source it from a test driver)" >&2; exit 2 ;;
  esac
fi
