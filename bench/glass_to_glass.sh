#!/usr/bin/env bash
# Glass to glass through the program's own road: two installations in two network
# namespaces, each on its own Xvfb, the controller's video window over its whole screen in
# the fitting picture mode. A marker painted on the host's screen (bench_marker_painter) is
# found on the controller's screen (bench_marker_watcher). For each host screen size
# (1280x720, 1920x1080) and content (idle: only the marker changes; motion: the whole
# screen scrolls) it prints latency p50/p90, frames shown per second, CPU of each side's
# process and bytes per second on the wire.
#
#   bench/glass_to_glass.sh [BUILD_DIR] [SECONDS]     (root)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
seconds=${2:-15}
node=$build/tests/test_remote_netns_video_window_node
for tool in "$build/bench/bench_marker_painter" "$build/bench/bench_marker_watcher" "$node"; do
  [ -x "$tool" ] || { echo "glass_to_glass: build the tree first ($tool missing)" >&2; exit 1; }
done

. "$here/tests/support/netns.sh"
netns_init || exit $?
trap netns_cleanup EXIT
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2> /dev/null || echo 0; }
results=()

# run_size WIDTH HEIGHT: one call, measured for each content.
run_size() {
  local w=$1 h=$2
  local dir
  dir=$(mktemp -d /tmp/quorvale-glass.XXXXXX)
  netns_pair ctl host || return 1
  local env=(QUORVALE_NETNS_DIR="$dir" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=
    WEBKIT_DISABLE_COMPOSITING_MODE=1 QUORVALE_SOURCE_DIR="$here" QUORVALE_HOST_WIDTH="$w"
    QUORVALE_HOST_HEIGHT="$h" QUORVALE_BENCH_SECONDS=$((seconds * 3 + 30)))
  netns_spawn host env "${env[@]}" "$node" --gtest_filter=NetnsVideoWindow.Host > "$dir/host.log" 2>&1
  local hpid=$NETNS_LAST_PID
  netns_wait_file "$dir/host-ready" 20 || { tail -20 "$dir/host.log"; return 1; }
  netns_spawn ctl env "${env[@]}" "$node" --gtest_filter=NetnsVideoWindow.Controller > "$dir/ctl.log" 2>&1
  local cpid=$NETNS_LAST_PID
  netns_wait_file "$dir/bench-ready" 60 || { tail -20 "$dir/ctl.log"; return 1; }
  local hd vd
  hd=$(cat "$dir/host-display")
  vd=$(cat "$dir/ctl-display")
  for mode in idle motion; do
    local plog="$dir/painter-$mode.log"
    # Each tool inside its side's namespace: the two X servers may share a display number,
    # told apart only by their abstract sockets, which are per namespace.
    ip netns exec "$(netns_name host)" "$build/bench/bench_marker_painter" --display "$hd" --mode "$mode" --fps 60 \
      --seconds $((seconds + 6)) --calibrate-ms 3000 --log "$plog" &
    local painter=$!
    ip netns exec "$(netns_name ctl)" "$build/bench/bench_marker_watcher" --display "$vd" --painter-log "$plog" \
      --seconds "$seconds" --calibrate-s 20 > "$dir/watch.out" &
    local watcher=$!
    sleep 3.5
    local h0 c0 b0 t0 h1 c1 b1 t1
    h0=$(ticks "$hpid"); c0=$(ticks "$cpid"); t0=$(date +%s%N)
    b0=$(netns_exec host cat /sys/class/net/v0/statistics/tx_bytes)
    wait "$watcher"
    h1=$(ticks "$hpid"); c1=$(ticks "$cpid"); t1=$(date +%s%N)
    b1=$(netns_exec host cat /sys/class/net/v0/statistics/tx_bytes)
    wait "$painter"
    local line ms hcpu ccpu mbit p50 p90 fps
    line=$(tail -n 1 "$dir/watch.out")
    ms=$(((t1 - t0) / 1000000))
    hcpu=$(awk -v d=$((h1 - h0)) -v hz="$hz" -v ms=$ms 'BEGIN{printf "%.0f", d / hz / (ms / 1000) * 100}')
    ccpu=$(awk -v d=$((c1 - c0)) -v hz="$hz" -v ms=$ms 'BEGIN{printf "%.0f", d / hz / (ms / 1000) * 100}')
    mbit=$(awk -v b=$((b1 - b0)) -v ms=$ms 'BEGIN{printf "%.1f", b * 8 / (ms / 1000) / 1e6}')
    p50=$(sed -n 's/.*latency_p50_ms=\([0-9.]*\).*/\1/p' <<< "$line")
    p90=$(sed -n 's/.*latency_p90_ms=\([0-9.]*\).*/\1/p' <<< "$line")
    fps=$(sed -n 's/.* fps=\([0-9.]*\).*/\1/p' <<< "$line")
    results+=("${w}x${h} $mode ${p50:-na} ${p90:-na} ${fps:-na} $hcpu $ccpu $mbit")
    echo "  ${w}x${h} $mode: $line host_cpu=${hcpu}% controller_cpu=${ccpu}% wire=${mbit}Mbit/s"
  done
  touch "$dir/bench-done"
  netns_wait_pid "$cpid" 30 > /dev/null
  netns_wait_pid "$hpid" 30 > /dev/null
  netns_cleanup
  NETNS_NAMES=()
  NETNS_PIDS=()
  trap netns_cleanup EXIT
  rm -rf "$dir"
}

echo "== quorvale video window (native picture area, VP8 over WebRTC)"
run_size 1280 720
run_size 1920 1080

echo
printf '%-10s %-7s %9s %9s %7s %9s %15s %10s\n' host content p50_ms p90_ms fps host_cpu% controller_cpu% Mbit/s
for r in "${results[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %-7s %9s %9s %7s %9s %15s %10s\n' $r
done
echo "targets (1920x1080 motion): fps >= 30, p50 <= 45 ms, <= 10 Mbit/s"
