#!/usr/bin/env bash
# Remote viewing side by side in one run: the same host screen content shown through
# x11vnc with the TigerVNC viewer, between two network namespaces, measured glass to glass.
# For each content (idle: only the marker changes; marker: a moving square; motion: the
# whole screen scrolls) it prints latency p50/p90, frames shown per second, CPU of the host
# side and of the viewer, and bytes per second on the wire.
#
#   bench/compare_vnc.sh [BUILD_DIR] [SECONDS]     (root; installs x11vnc and the viewer)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
seconds=${2:-15}
bench=$build/bench
for tool in bench_marker_painter bench_marker_watcher; do
  [ -x "$bench/$tool" ] || { echo "compare: build the tree first ($bench/$tool missing)" >&2; exit 1; }
done

# The benchmark's own set-up: what only it needs.
need=()
command -v x11vnc > /dev/null || need+=(x11vnc)
command -v vncviewer > /dev/null || need+=(tigervnc-viewer)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" > /dev/null ||
    { echo "compare: could not install ${need[*]}" >&2; exit 1; }
fi

. "$here/tests/support/netns.sh"
netns_init || exit $?
netns_pair view host || exit 1
work=$(mktemp -d)
xpids=()
stop_all() {
  for p in "${xpids[@]}"; do kill "$p" 2> /dev/null; done
  netns_cleanup
  rm -rf "$work"
}
trap stop_all EXIT

# A free display number, its server started with -noreset (see the X notes).
start_x() {
  local n
  for n in $(seq $((4000 + RANDOM % 2000)) 6100); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -noreset -nolisten tcp > /dev/null 2>&1 &
    xpids+=($!)
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { echo ":$n"; return 0; }
      sleep 0.1
    done
    return 1
  done
  return 1
}

ticks() {  # user+system clock ticks of a process
  awk '{print $14 + $15}' "/proc/$1/stat" 2> /dev/null || echo 0
}
tx_bytes() {
  netns_exec "$1" cat /sys/class/net/v0/statistics/tx_bytes
}

hz=$(getconf CLK_TCK)
results=()

# measure ROAD MODE HOST_DISPLAY VIEW_DISPLAY HOST_PID VIEW_PID
measure() {
  local road=$1 mode=$2 hd=$3 vd=$4 hpid=$5 vpid=$6
  local plog="$work/painter-$road-$mode.log"
  "$bench/bench_marker_painter" --display "$hd" --mode "$mode" --fps 60 \
    --seconds $((seconds + 6)) --calibrate-ms 3000 --log "$plog" &
  local painter=$!
  # The watcher finds the calibration strip while the painter shows it (3 s), then reads
  # frames for $seconds; the counters cover about the same span.
  "$bench/bench_marker_watcher" --display "$vd" --painter-log "$plog" \
    --seconds "$seconds" --calibrate-s 20 > "$work/watch.out" &
  local watcher=$!
  local h0 v0 b0 t0
  sleep 3.5
  h0=$(ticks "$hpid"); v0=$(ticks "$vpid"); b0=$(tx_bytes host); t0=$(date +%s%N)
  wait "$watcher"
  local line
  line=$(tail -n 1 "$work/watch.out")
  local h1 v1 b1 t1
  h1=$(ticks "$hpid"); v1=$(ticks "$vpid"); b1=$(tx_bytes host); t1=$(date +%s%N)
  wait "$painter"
  local span_ms=$(((t1 - t0) / 1000000))
  local hcpu vcpu mbit
  hcpu=$(awk -v d=$((h1 - h0)) -v hz="$hz" -v ms=$span_ms 'BEGIN{printf "%.0f", d / hz / (ms / 1000) * 100}')
  vcpu=$(awk -v d=$((v1 - v0)) -v hz="$hz" -v ms=$span_ms 'BEGIN{printf "%.0f", d / hz / (ms / 1000) * 100}')
  mbit=$(awk -v b=$((b1 - b0)) -v ms=$span_ms 'BEGIN{printf "%.1f", b * 8 / (ms / 1000) / 1e6}')
  local p50 p90 fps
  p50=$(sed -n 's/.*latency_p50_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  p90=$(sed -n 's/.*latency_p90_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  fps=$(sed -n 's/.* fps=\([0-9.]*\).*/\1/p' <<< "$line")
  results+=("$road $mode ${p50:-na} ${p90:-na} ${fps:-na} $hcpu $vcpu $mbit")
  echo "  $road $mode: $line host_cpu=${hcpu}% viewer_cpu=${vcpu}% wire=${mbit}Mbit/s"
}

road_vnc() {
  local hd vd
  hd=$(start_x) && vd=$(start_x) || { echo "compare: Xvfb did not start" >&2; return 1; }
  netns_spawn host x11vnc -display "$hd" -rfbport 5900 -listen "${NETNS_ADDR[host]}" -nopw \
    -forever -shared -quiet -noipv6
  local server=$NETNS_LAST_PID
  local i
  for i in $(seq 1 50); do
    netns_reaches view "${NETNS_ADDR[host]}" && netns_exec view bash -c \
      "exec 3<>/dev/tcp/${NETNS_ADDR[host]}/5900" 2> /dev/null && break
    sleep 0.2
  done
  netns_spawn view env DISPLAY="$vd" vncviewer -FullScreen=1 -SecurityTypes=None \
    -AlertOnFatalError=0 -ReconnectOnError=0 "${NETNS_ADDR[host]}::5900"
  local viewer=$NETNS_LAST_PID
  sleep 2
  echo "== x11vnc + TigerVNC viewer"
  for mode in idle marker motion; do
    measure vnc "$mode" "$hd" "$vd" "$server" "$viewer"
  done
  kill "$viewer" "$server" 2> /dev/null
}

road_vnc

echo
printf '%-10s %-7s %9s %9s %7s %9s %11s %10s\n' road content p50_ms p90_ms fps host_cpu% viewer_cpu% Mbit/s
for r in "${results[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %-7s %9s %9s %7s %9s %11s %10s\n' $r
done
