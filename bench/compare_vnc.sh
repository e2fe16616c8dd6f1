#!/usr/bin/env bash
# Remote viewing side by side in one run: the same host screen content shown through
# (a) this program, two installations in two network namespaces, and (b) x11vnc with the
# TigerVNC viewer between two namespaces, both measured glass to glass at 1920x1080. For
# each content (idle: only the marker changes; marker: a moving square; motion: the whole
# screen scrolls) it prints latency p50/p90, frames shown per second, CPU of the host side
# and of the viewer, bytes per second on the wire, and the ratios of the two; for the
# program also the per-stage figures, the input latency (an XTest click on the
# controller's display until an X client on the host's display sees it) with its hops,
# and the first seconds of a call (acceptance until the first frame drawn; latency over
# the first 10 s against the steady idle figure). On both roads: the reaction (a click in
# the viewer until the host's window, which changes colour on each press, shows its new
# colour on the viewer), CPU on an unchanging screen, and the memory (PSS) of each side.
# Runs by hand, never in CI; the machine's load average is printed beside each figure.
#
#   bench/compare_vnc.sh [BUILD_DIR] [SECONDS]     (root; installs x11vnc and the viewer)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
seconds=${2:-15}
contents="idle marker motion"
for tool in bench_marker_painter bench_marker_watcher bench_reactor bench_reaction_clicker \
  bench_glass_node; do
  [ -x "$build/bench/$tool" ] || { echo "compare: build the tree first ($tool missing)" >&2; exit 1; }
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
. "$here/bench/glass/road.sh"
netns_init || exit $?
xpids=()
stop_x() {
  local p
  for p in "${xpids[@]}"; do kill "$p" 2> /dev/null; done
  for p in "${xpids[@]}"; do wait "$p" 2> /dev/null; done
  xpids=()
}
stop_all() {
  stop_x
  netns_cleanup
}
# netns_cleanup takes every trap down with it: set again after each road.
own_traps() {
  trap stop_all EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
own_traps

# start_x VAR: a free display number into VAR, its server started with -noreset (see the X
# notes). Not in a command substitution: the server's PID must reach this shell's xpids,
# or stop_all never sees it.
start_x() {
  local n i
  for n in $(seq $((4000 + RANDOM % 2000)) 6100); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -noreset -nolisten tcp > /dev/null 2>&1 &
    xpids+=($!)
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { printf -v "$1" ':%s' "$n"; return 0; }
      sleep 0.1
    done
    return 1
  done
  return 1
}

road_vnc() {
  netns_pair view host || return 1
  local hd vd
  start_x hd && start_x vd || { echo "compare: Xvfb did not start" >&2; return 1; }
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
  for mode in $contents; do
    glass_measure vnc "$mode" "$hd" "$vd" "$server" "$viewer"
  done
  glass_idle vnc "$server" "$viewer"
  glass_memory vnc host "$server"
  glass_memory vnc viewer "$viewer"
  glass_reaction vnc "$hd" "$vd"
  kill "$viewer" "$server" 2> /dev/null
  netns_cleanup
  stop_x
  own_traps
}

road_quorvale() {
  echo "== quorvale (video window over WebRTC)"
  quorvale_road_start 1920 1080 || return 1
  for mode in $contents; do
    quorvale_road_measure "$mode"
  done
  glass_idle quorvale "$QV_HPID" "$QV_CPID"
  glass_memory quorvale host "$QV_HPID"
  glass_memory quorvale viewer "$QV_CPID"
  quorvale_road_input
  glass_reaction quorvale "$QV_HD" "$QV_VD" host ctl
  quorvale_road_stop
  own_traps
}

road_vnc
road_quorvale

echo
printf '%-10s %-7s %9s %9s %7s %9s %11s %10s\n' road content p50_ms p90_ms fps host_cpu% viewer_cpu% Mbit/s
for r in "${glass_results[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %-7s %9s %9s %7s %9s %11s %10s\n' $r
done
echo
echo "ratios quorvale / vnc (latency, CPU and Mbit/s: below 1 is better; fps: above 1 is better)"
printf '%-7s %9s %9s %7s %9s %11s %10s\n' content p50 p90 fps host_cpu viewer_cpu Mbit/s
for mode in $contents; do
  v=() q=()
  for r in "${glass_results[@]}"; do
    # shellcheck disable=SC2206
    f=($r)
    [ "${f[1]}" = "$mode" ] || continue
    [ "${f[0]}" = vnc ] && v=("${f[@]}")
    [ "${f[0]}" = quorvale ] && q=("${f[@]}")
  done
  [ ${#v[@]} -gt 0 ] && [ ${#q[@]} -gt 0 ] || continue
  line=$mode
  for i in 2 3 4 5 6 7; do
    line+=" $(awk -v a="${q[$i]}" -v b="${v[$i]}" 'BEGIN{ if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else printf "na" }')"
  done
  # shellcheck disable=SC2086
  printf '%-7s %9s %9s %7s %9s %11s %10s\n' $line
done

# ratio ROWS I: quorvale / vnc of field I (the road is field 0) in the array named ROWS;
# "na" where either is missing.
ratio() {
  local -n rows=$1
  local i=$2 v="" q="" r
  for r in "${rows[@]}"; do
    # shellcheck disable=SC2206
    f=($r)
    [ "${f[0]}" = vnc ] && v=${f[$i]}
    [ "${f[0]}" = quorvale ] && q=${f[$i]}
  done
  awk -v a="$q" -v b="$v" 'BEGIN{ if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else printf "na" }'
}
echo
echo "reaction (click in the viewer until the host's reaction shows on it)"
printf '%-10s %9s %9s\n' road p50_ms p90_ms
for r in "${glass_reactions[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %9s %9s\n' $r
done
echo "  ratio quorvale / vnc: p50 $(ratio glass_reactions 1), p90 $(ratio glass_reactions 2) (target p50 <= 0.8)"
echo
echo "unchanging screen (nothing painted for ${seconds} s)"
printf '%-10s %9s %11s\n' road host_cpu% viewer_cpu%
for r in "${glass_idle_cpu[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %9s %11s\n' $r
done
echo "  target: quorvale host <= 10 % of a core"
echo
echo "memory during a 1920x1080 call (PSS of all of a side's processes)"
printf '%-10s %-7s %7s\n' road side MB
for r in "${glass_memories[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s %-7s %7s\n' $r
done
echo "  target: <= 400 MB on either side of a call"
echo
steady_p90=$(for r in "${glass_results[@]}"; do
  # shellcheck disable=SC2206
  f=($r)
  [ "${f[0]}" = quorvale ] && [ "${f[1]}" = idle ] && echo "${f[3]}"
done)
echo "quorvale first seconds: acceptance to first frame drawn ${QV_FIRST_FRAME_MS:-na} ms (target <= 1000);" \
  "first 10 s p50 ${QV_FIRST_P50:-na} ms, p90 ${QV_FIRST_P90:-na} ms against steady idle p90" \
  "${steady_p90:-na} ms: $(awk -v a="${QV_FIRST_P90:-}" -v b="${steady_p90:-}" \
    'BEGIN{ if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else printf "na" }')x (target <= 1.5x)"
echo "quorvale input (XTest click in the video window until the host's X client sees it):" \
  "p50 ${QV_INPUT_P50:-na} ms, p90 ${QV_INPUT_P90:-na} ms (target p50 <= 5 ms); hops p50:" \
  "click->sent ${QV_HOP_EVENT:-na}, sent->received ${QV_HOP_CHANNEL:-na}," \
  "received->seen ${QV_HOP_INJECT:-na} ms"
echo "quorvale connect (call start until the first frame drawn): ${QV_CONNECT_MS:-na} ms"
echo "targets (quorvale / vnc): motion p50 <= 0.8, p90 <= 1.0, fps >= 30, Mbit/s <= 0.05;" \
  "idle p50 <= 1.0; marker p50 <= 0.8; reaction p50 <= 0.8"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
