#!/usr/bin/env bash
# Two whole installations, each on its own Xvfb with its own home and keyring, in network
# namespaces joined through the real signaling server (the end-to-end harness): the memory
# (PSS) of all of each side's processes while it shows its main window, the time from
# Enter in the password field until the host's screen shows in the controller's video
# window, each side's memory during that 1920x1080 call, and the CPU of both programs in
# the call while the host's screen does not change. Before the call, the CPU of the host's
# processes while its main window waits (WHOLE_CALL_IDLE_SECONDS, 30 by default). By hand, never in CI; the
# machine's load average is printed beside the figures.
#
#   bench/whole_call.sh [BUILD_DIR]     (root)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
export QUORVALE_SOURCE_DIR=$here QUORVALE_BINARY_DIR=$build
export QUORVALE_PROGRAM=$build/shell/quorvale QUORVALE_XDRIVE=$build/tests/test_e2e_xdrive
for f in "$QUORVALE_PROGRAM" "$QUORVALE_XDRIVE"; do
  [ -x "$f" ] || { echo "whole_call: build the tree first ($f missing)" >&2; exit 1; }
done
seconds=0
. "$here/tests/e2e/harness.sh"
. "$here/tests/e2e/views.sh"
. "$here/bench/glass/road.sh"

load() { cut -d' ' -f1 /proc/loadavg; }
memory() {  # SIDE WHEN
  echo "  $1 $2: PSS $(glass_pss "${E2E_PID[$1]}") MB ($(glass_pss "${E2E_PID[$1]}" each |
    awk '{printf "%s%s %s MB", (NR > 1 ? ", " : ""), $1, $2}')); in the program's process:" \
    "$(glass_pss_parts "${E2E_PID[$1]}") MB load=$(load)"
}

# The program's process and those it started (Xvfb aside).
side_pids() {
  local pids=("$1") i=0 p
  while [ "$i" -lt "${#pids[@]}" ]; do
    # shellcheck disable=SC2207
    pids+=($(pgrep -P "${pids[$i]}"))
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    [ "$(cat "/proc/$p/comm" 2> /dev/null)" = Xvfb ] || echo "$p"
  done
}
# idle_cpu SIDE SECONDS: the CPU of each of the side's processes, and their busiest threads.
idle_cpu() {
  local work p t0 t1 ms line
  work=$(mktemp -d /tmp/quorvale-whole-idle.XXXXXX)
  mapfile -t pids < <(side_pids "${E2E_PID[$1]}")
  for p in "${pids[@]}"; do glass_thread_ticks "$p" | sed "s/^/$p:/" > "$work/$p.0"; done
  t0=$(date +%s%N)
  sleep "$2"
  t1=$(date +%s%N)
  for p in "${pids[@]}"; do glass_thread_ticks "$p" | sed "s/^/$p:/" > "$work/$p.1"; done
  ms=$(((t1 - t0) / 1000000))
  line=""
  for p in "${pids[@]}"; do
    line+="$(cat "/proc/$p/comm" 2> /dev/null) $(join <(sort "$work/$p.0") <(sort "$work/$p.1") |
      awk -v hz="$glass_hz" -v ms="$ms" '{d += $5 - $3} END {printf "%.2f", d / hz / (ms / 1000) * 100}')%, "
  done
  echo "  $1 idle CPU over ${2} s: ${line%, } load=$(load)"
  echo "    busiest threads: $(glass_busiest <(cat "$work"/*.0) <(cat "$work"/*.1) "$ms")"
  rm -rf "$work"
}

e2e_init whole-call
e2e_network on
e2e_signaling
e2e_side ctl 1920x1080
e2e_side host 1920x1080
e2e_host_desktop
e2e_start_both
e2e_host_password
sleep 10
echo "== idle, main window shown"
memory ctl idle
memory host idle
idle_cpu host "${WHOLE_CALL_IDLE_SECONDS:-30}"

echo "== Enter in the password field until the host's screen (green) shows in the video window"
e2e_type_remote_id "$HOST_ID"
e2e_click_connect
e2e_dialog_view ctl waiting || e2e_die "no waiting view"
e2e_window ctl 连接 5 || e2e_die "no dialog for the password"
e2e_x ctl click $((WX + E2E_PASSWORD_X)) $((WY + E2E_PASSWORD_Y))
e2e_x ctl key Shift_L ctrl+a BackSpace
e2e_x ctl type "$PASSWORD"
start=$(date +%s%N)
e2e_x ctl key Return
# The host's desktop client is green all over; the video window shows it scaled.
e2e_find ctl 00c000 40 0 0 1920 1080 20000 30 || e2e_die "the host's screen did not show within 30 s"
ms=$((($(date +%s%N) - start) / 1000000))
echo "  ${ms} ms (target <= 1500 ms) load=$(load)"
# What one look at the screen costs here, with the picture already there: the figure
# above holds up to one such look (and the pause between looks) beyond the picture.
look=$(date +%s%N)
e2e_find ctl 00c000 40 0 0 1920 1080 20000 30 > /dev/null
echo "  one look at the screen that finds it: $((($(date +%s%N) - look) / 1000000)) ms"
# QUORVALE_LOG_SEVERITY=verbose: both programs' logs laid side by side from Enter on.
if [ -n "${QUORVALE_LOG_SEVERITY:-}" ]; then
  sleep 1
  for side in ctl host; do
    e2e_in "$side" bash -c 'cat "$HOME"/.quorvale/data/log/quorvale_0 2> /dev/null' \
      > "$E2E_DIR/$side.program.log"
  done
  WHOLE_CALL_LOGS=${WHOLE_CALL_LOGS:-/tmp/quorvale-whole-call-logs}
  mkdir -p "$WHOLE_CALL_LOGS" && cp "$E2E_DIR"/{ctl,host}.program.log "$WHOLE_CALL_LOGS"/
  echo "  stages from Enter (ms; logs in $WHOLE_CALL_LOGS):"
  python3 "$here/bench/call_stages.py" --enter-ns "$start" --ctl "$E2E_DIR/ctl.program.log" \
    --host "$E2E_DIR/host.program.log" | sed 's/^/    /'
fi
sleep 5
echo "== in the call"
memory ctl call
memory host call
echo "== in the call, the host's screen unchanging (CPU of each side's program process)"
seconds=15 glass_idle whole "${E2E_PID[host]}" "${E2E_PID[ctl]}"
echo "  target: host <= 10 % of a core"
echo "memory targets: <= 250 MB idle, <= 400 MB on either side of a 1080p call"
