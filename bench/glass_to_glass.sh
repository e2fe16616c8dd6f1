#!/usr/bin/env bash
# Glass to glass through the program's own road: two installations in two network
# namespaces, each on its own Xvfb, the controller's video window over its whole screen in
# the fitting picture mode. A marker painted on the host's screen (bench_marker_painter) is
# found on the controller's screen (bench_marker_watcher). For each host screen size and
# content (idle: only the marker changes; motion: the whole screen scrolls) it prints
# latency p50/p90, frames shown per second, CPU of each side's process, bytes per second on
# the wire, and per stage: capture (rate, capture and conversion time), encode (rate, time,
# QP, target and available bitrate, what limits the quality), receive, decode and draw.
#
#   bench/glass_to_glass.sh [BUILD_DIR] [SECONDS] [SIZES] [CONTENTS]     (root)
#   e.g. bench/glass_to_glass.sh build 15 "1920x1080" "motion"
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
seconds=${2:-15}
sizes=${3:-1280x720 1920x1080}
contents=${4:-idle motion}
for tool in bench_marker_painter bench_marker_watcher bench_glass_node; do
  [ -x "$build/bench/$tool" ] || { echo "glass_to_glass: build the tree first ($tool missing)" >&2; exit 1; }
done

. "$here/tests/support/netns.sh"
. "$here/bench/glass/road.sh"
netns_init || exit $?

echo "== quorvale video window (native picture area, over WebRTC)"
for size in $sizes; do
  w=${size%x*} h=${size#*x}
  quorvale_road_start "$w" "$h" || exit 1
  for mode in $contents; do
    quorvale_road_measure "$mode" "${size}"
  done
  quorvale_road_stop
  netns_traps
done

echo
printf '%-10s %-7s %9s %9s %7s %9s %15s %10s\n' host content p50_ms p90_ms fps host_cpu% controller_cpu% Mbit/s
for r in "${glass_results[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %-7s %9s %9s %7s %9s %15s %10s\n' $r
done
echo "targets (1920x1080 motion): fps >= 30, p50 <= 45 ms, <= 10 Mbit/s"
