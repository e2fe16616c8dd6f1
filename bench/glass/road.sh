# Shared by the remote-view benchmarks (sourced, after tests/support/netns.sh and
# netns_init): one glass-to-glass measurement of any road, and the program's own road
# (two installations in namespaces "ctl" and "host", each on its own Xvfb).
#
# Needs: $build (the build tree), $seconds (length of one measurement).
glass_hz=$(getconf CLK_TCK)
# One entry per measurement: road content p50 p90 fps host_cpu viewer_cpu Mbit/s.
glass_results=()
# road p50 p90 (click until the viewer shows the host's reaction); road host_cpu viewer_cpu
# (unchanging screen); road side MB (proportional set size of a side's processes).
glass_reactions=()
glass_idle_cpu=()
glass_memories=()

glass_ticks() {  # user+system clock ticks of a process
  awk '{print $14 + $15}' "/proc/$1/stat" 2> /dev/null || echo 0
}

# glass_in NS CMD...: CMD inside namespace NS ("" for this one).
glass_in() {
  local ns=$1
  shift
  if [ -n "$ns" ]; then ip netns exec "$(netns_name "$ns")" "$@"; else "$@"; fi
}

# glass_spawn NS CMD...: CMD in the background inside namespace NS ("" for this one); its
# own PID (not a subshell's) in GLASS_PID, so that it can be ended.
glass_spawn() {
  local ns=$1
  shift
  if [ -n "$ns" ]; then ip netns exec "$(netns_name "$ns")" "$@" & else "$@" & fi
  GLASS_PID=$!
}

# Averages the key=value lines of FILE after line FROM: numbers averaged, words the last.
glass_stage_average() {
  local file=$1 from=$2
  [ -s "$file" ] || { echo "(none)"; return; }
  tail -n +"$((from + 1))" "$file" | awk '
    { gsub(",", ""); for (i = 1; i <= NF; i++) { if ($i !~ /=/) continue; split($i, kv, "="); k = kv[1]; v = substr($i, length(k) + 2)
        if (!(k in seen)) { seen[k] = 1; order[++n] = k }
        if (v ~ /^-?[0-9.]+$/) { sum[k] += v; cnt[k]++ } else word[k] = v } }
    END { for (j = 1; j <= n; j++) { k = order[j]
        if (k in word) printf "%s=%s ", k, word[k]; else printf "%s=%.1f ", k, sum[k] / cnt[k] }
      print "" }'
}

glass_lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }

# glass_measure ROAD MODE HOST_DISPLAY VIEW_DISPLAY HOST_PID VIEW_PID [HOST_NS VIEW_NS STAGES]
# Paints MODE on the host display, reads it on the viewer's, counts CPU of both processes
# and the bytes the host's side sends over its link (namespace "host", device v0). With
# STAGES (a directory holding host-stages, ctl-stages, host-capture), the per-stage
# figures of the same span are printed too.
glass_measure() {
  local road=$1 mode=$2 hd=$3 vd=$4 hpid=$5 vpid=$6 hns=${7:-} vns=${8:-} stages=${9:-}
  local work
  work=$(mktemp -d /tmp/quorvale-measure.XXXXXX)
  local plog="$work/painter.log"
  glass_in "$hns" "$build/bench/bench_marker_painter" --display "$hd" --mode "$mode" --fps 60 \
    --seconds $((seconds + 6)) --calibrate-ms 3000 --log "$plog" &
  local painter=$!
  # The watcher finds the calibration strip while the painter shows it (3 s), then reads
  # frames for $seconds; the counters cover about the same span.
  glass_in "$vns" "$build/bench/bench_marker_watcher" --display "$vd" --painter-log "$plog" \
    --seconds "$seconds" --calibrate-s 20 > "$work/watch.out" &
  local watcher=$!
  sleep 3.5
  local h0 v0 b0 t0 h1 v1 b1 t1 s0=() f
  glass_thread_ticks "$hpid" > "$work/h0"
  h0=$(glass_ticks "$hpid"); v0=$(glass_ticks "$vpid"); t0=$(date +%s%N)
  b0=$(netns_exec host cat /sys/class/net/v0/statistics/tx_bytes)
  if [ -n "$stages" ]; then
    for f in host-capture host-stages ctl-stages; do s0+=("$(glass_lines "$stages/$f")"); done
  fi
  wait "$watcher"
  h1=$(glass_ticks "$hpid"); v1=$(glass_ticks "$vpid"); t1=$(date +%s%N)
  glass_thread_ticks "$hpid" > "$work/h1"
  b1=$(netns_exec host cat /sys/class/net/v0/statistics/tx_bytes)
  wait "$painter"
  local line ms hcpu vcpu mbit p50 p90 fps
  line=$(tail -n 1 "$work/watch.out")
  ms=$(((t1 - t0) / 1000000))
  hcpu=$(awk -v d=$((h1 - h0)) -v hz="$glass_hz" -v ms=$ms 'BEGIN{printf "%.0f", d / hz / (ms / 1000) * 100}')
  vcpu=$(awk -v d=$((v1 - v0)) -v hz="$glass_hz" -v ms=$ms 'BEGIN{printf "%.0f", d / hz / (ms / 1000) * 100}')
  mbit=$(awk -v b=$((b1 - b0)) -v ms=$ms 'BEGIN{printf "%.1f", b * 8 / (ms / 1000) / 1e6}')
  p50=$(sed -n 's/.*latency_p50_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  p90=$(sed -n 's/.*latency_p90_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  fps=$(sed -n 's/.* fps=\([0-9.]*\).*/\1/p' <<< "$line")
  glass_results+=("$road $mode ${p50:-na} ${p90:-na} ${fps:-na} $hcpu $vcpu $mbit")
  echo "  $road $mode: $line host_cpu=${hcpu}% viewer_cpu=${vcpu}% wire=${mbit}Mbit/s" \
    "load=$(cut -d' ' -f1 /proc/loadavg)"
  # What the host's screen offered: a road cannot show more frames than were painted, nor
  # a frame in a pause of the painter's.
  echo "    painter:    $(awk 'NR > 1 { d = ($2 - last) / 1e6; if (d >= 30) gaps++; if (d > longest) longest = d }
    NR == 1 { first = $2 } { last = $2 }
    END { s = (last - first) / 1e9; if (s > 0) printf "painted_fps=%.1f pauses_over_30ms_per_s=%.1f longest_pause_ms=%.0f", (NR - 1) / s, gaps / s, longest }' "$plog")"
  # Where the host's CPU goes (capture, conversion, encoder, sending).
  echo "    host threads: $(glass_busiest "$work/h0" "$work/h1" "$ms")"
  if [ -n "$stages" ]; then
    [ -f "$stages/host-encoder" ] && echo "    encoder:    $(tail -n 1 "$stages/host-encoder")"
    echo "    capture:    $(glass_stage_average "$stages/host-capture" "${s0[0]}")"
    echo "    host:       $(glass_stage_average "$stages/host-stages" "${s0[1]}")"
    echo "    controller: $(glass_stage_average "$stages/ctl-stages" "${s0[2]}")"
  fi
  rm -rf "$work"
}

glass_cpu_percent() {  # TICKS MS
  awk -v d="$1" -v hz="$glass_hz" -v ms="$2" 'BEGIN{printf "%.1f", d / hz / (ms / 1000) * 100}'
}

# A process's threads: "tid name ticks" a line.
glass_thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" -v name="$(cat "$t/comm" 2> /dev/null | tr ' ' _)" \
      '{print tid, name, $14 + $15}' "$t/stat" 2> /dev/null
  done
}

# The busiest threads between two glass_thread_ticks snapshots (files), as "name n%".
glass_busiest() {
  join <(sort "$1") <(sort "$2") |
    awk -v hz="$glass_hz" -v ms="$3" '{d = $5 - $3; if (d > 0) printf "%s %.1f\n", $2, d / hz / (ms / 1000) * 100}' |
    sort -k2 -rn | head -6 | awk '{printf "%s%s %s%%", (NR > 1 ? ", " : ""), $1, $2}'
}

# What the host's side has sent over its link (namespace "host", device v0); empty without
# that link.
glass_host_tx_bytes() {
  declare -F netns_exec > /dev/null || return 0
  netns_exec host cat /sys/class/net/v0/statistics/tx_bytes 2> /dev/null
}

# glass_idle ROAD HOST_PID VIEW_PID: CPU of both sides while nothing on the host changes,
# with the host's and the viewer's busiest threads.
glass_idle() {
  local road=$1 hpid=$2 vpid=$3 h0 v0 t0 h1 v1 t1 ms hcpu vcpu work b0 b1 wire=""
  work=$(mktemp -d /tmp/quorvale-idle.XXXXXX)
  sleep 2  # what the last content sent has left
  glass_thread_ticks "$hpid" > "$work/h0"; glass_thread_ticks "$vpid" > "$work/v0"
  h0=$(glass_ticks "$hpid"); v0=$(glass_ticks "$vpid"); t0=$(date +%s%N)
  b0=$(glass_host_tx_bytes)
  sleep "$seconds"
  h1=$(glass_ticks "$hpid"); v1=$(glass_ticks "$vpid"); t1=$(date +%s%N)
  b1=$(glass_host_tx_bytes)
  glass_thread_ticks "$hpid" > "$work/h1"; glass_thread_ticks "$vpid" > "$work/v1"
  ms=$(((t1 - t0) / 1000000))
  hcpu=$(glass_cpu_percent $((h1 - h0)) "$ms")
  vcpu=$(glass_cpu_percent $((v1 - v0)) "$ms")
  # The bytes the host's side sent meanwhile, where its link is the benchmark's own.
  if [ -n "$b0" ] && [ -n "$b1" ]; then
    wire=" wire=$(awk -v b=$((b1 - b0)) -v ms="$ms" 'BEGIN{printf "%.1f", b * 8 / (ms / 1000) / 1e3}')kbit/s"
  fi
  glass_idle_cpu+=("$road $hcpu $vcpu")
  echo "  $road unchanging screen: host_cpu=${hcpu}% viewer_cpu=${vcpu}%$wire load=$(cut -d' ' -f1 /proc/loadavg)"
  echo "    host threads:   $(glass_busiest "$work/h0" "$work/h1" "$ms")"
  echo "    viewer threads: $(glass_busiest "$work/v0" "$work/v1" "$ms")"
  rm -rf "$work"
}

# glass_reaction ROAD HOST_DISPLAY VIEW_DISPLAY [HOST_NS VIEW_NS]: clicks in the middle of
# the viewer until it shows the host's window in its other colour.
glass_reaction() {
  local road=$1 hd=$2 vd=$3 hns=${4:-} vns=${5:-} out line p50 p90
  out=$(mktemp /tmp/quorvale-reaction.XXXXXX)
  glass_spawn "$hns" "$build/bench/bench_reactor" --display "$hd" --seconds 120
  local reactor=$GLASS_PID
  glass_in "$vns" "$build/bench/bench_reaction_clicker" --display "$vd" --clicks 30 --find-s 20 \
    > "$out"
  kill "$reactor" 2> /dev/null
  wait "$reactor" 2> /dev/null
  line=$(tail -n 1 "$out")
  rm -f "$out"
  p50=$(sed -n 's/.*latency_p50_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  p90=$(sed -n 's/.*latency_p90_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  glass_reactions+=("$road ${p50:-na} ${p90:-na}")
  echo "  $road reaction: $line load=$(cut -d' ' -f1 /proc/loadavg)"
}

# Proportional set size in MB of a process and all its descendants but the X server that
# a benchmark node starts for itself; with "each", one line a process (name and MB).
glass_pss() {
  local pids=("$1") i=0 p
  while [ "$i" -lt "${#pids[@]}" ]; do
    # shellcheck disable=SC2207
    pids+=($(pgrep -P "${pids[$i]}"))
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    [ "$(cat "/proc/$p/comm" 2> /dev/null)" = Xvfb ] && continue
    awk -v name="$(cat "/proc/$p/comm" 2> /dev/null)" \
      '/^Pss:/ {s += $2} END {printf "%s %.0f\n", name, s / 1024}' "/proc/$p/smaps_rollup" 2> /dev/null
  done | if [ "${2:-}" = each ]; then cat; else awk '{s += $2} END {printf "%.0f", s}'; fi
}

# What holds a process's PSS, in MB by kind of mapping: the heap (malloc's main heap),
# anonymous memory (its thread arenas and the large blocks it maps alone: frame buffers,
# the codecs' reference frames), shared memory (X
# shared images, the engine's surfaces), the program's own code and data, the libraries,
# the stacks and the rest.
glass_pss_parts() {
  awk -v exe="$(readlink "/proc/$1/exe" 2> /dev/null)" '
    /^[0-9a-f]+-[0-9a-f]+ / { path = $6; for (i = 7; i <= NF; i++) path = path " " $i
      if (path == "[heap]") kind = "heap"
      else if (path == "") kind = "anonymous"
      else if (path ~ /^\[stack/) kind = "stacks"
      else if (path ~ /^\/(SYSV|dev\/shm|memfd:)/) kind = "shared"
      else if (path == exe) kind = "program"
      else if (path ~ /\.so/) kind = "libraries"
      else kind = "other"
      next }
    /^Pss:/ { pss[kind] += $2 }
    END { n = split("heap anonymous shared program libraries stacks other", order, " ")
      for (i = 1; i <= n; i++) if (pss[order[i]] >= 512)
        printf "%s%s %.0f", (out++ ? ", " : ""), order[i], pss[order[i]] / 1024 }' \
    "/proc/$1/smaps" 2> /dev/null
}

# glass_memory ROAD SIDE PID: notes a side's PSS, and what holds it.
glass_memory() {
  local mb
  mb=$(glass_pss "$3")
  glass_memories+=("$1 $2 $mb")
  echo "  $1 $2 memory: PSS ${mb} MB ($(glass_pss "$3" each |
    awk '{printf "%s%s %s MB", (NR > 1 ? ", " : ""), $1, $2}')); in the process itself:" \
    "$(glass_pss_parts "$3") MB"
}

# p50 and p90 of the numbers on stdin, one a line.
glass_percentiles() {
  sort -n | awk '{v[NR] = $1} END {
    if (NR == 0) { print "na na"; exit }
    i50 = int(NR * 0.5 + 0.5); i90 = int(NR * 0.9 + 0.5); if (i50 < 1) i50 = 1; if (i90 < 1) i90 = 1
    printf "%.1f %.1f\n", v[i50], v[i90] }'
}

# The program's road. quorvale_road_start WIDTH HEIGHT sets QV_DIR QV_HPID QV_CPID QV_HD QV_VD.
quorvale_road_start() {
  local w=$1 h=$2 node=$build/bench/bench_glass_node
  [ -x "$node" ] || { echo "glass: build the tree first ($node missing)" >&2; return 1; }
  QV_DIR=$(mktemp -d /tmp/quorvale-glass.XXXXXX)
  netns_pair ctl host || return 1
  local env=(QUORVALE_NETNS_DIR="$QV_DIR" QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= DISPLAY=
    WEBKIT_DISABLE_COMPOSITING_MODE=1 QUORVALE_SOURCE_DIR="$here" QUORVALE_HOST_WIDTH="$w"
    QUORVALE_HOST_HEIGHT="$h" QUORVALE_BENCH_SECONDS=$((seconds * 4 + 120)))
  netns_spawn host env "${env[@]}" "$node" host > "$QV_DIR/host.log" 2>&1
  QV_HPID=$NETNS_LAST_PID
  netns_wait_file "$QV_DIR/host-ready" 20 || { tail -20 "$QV_DIR/host.log"; return 1; }
  QV_HD=$(cat "$QV_DIR/host-display")
  # The first seconds: the marker changes on the host from before the call, and is read
  # on the controller from its first picture on, for 10 s.
  local first=$QV_DIR/first
  glass_spawn host "$build/bench/bench_marker_painter" --display "$QV_HD" --mode idle --fps 60 \
    --seconds 120 --calibrate-ms 0 --strip-below 1 --log "$first.log"
  local painter=$GLASS_PID
  netns_spawn ctl env "${env[@]}" "$node" controller > "$QV_DIR/ctl.log" 2>&1
  QV_CPID=$NETNS_LAST_PID
  netns_wait_file "$QV_DIR/ctl-display" 30 || { tail -20 "$QV_DIR/ctl.log"; return 1; }
  QV_VD=$(cat "$QV_DIR/ctl-display")
  glass_in ctl "$build/bench/bench_marker_watcher" --display "$QV_VD" --painter-log "$first.log" \
    --seconds 10 --calibrate-s 60 --strip-below 1 > "$first.out" &
  local watcher=$!
  netns_wait_file "$QV_DIR/bench-ready" 60 || { tail -20 "$QV_DIR/ctl.log"; return 1; }
  local accepted area received
  read -r QV_CONNECT_MS accepted area received < "$QV_DIR/connect-ms"
  QV_FIRST_FRAME_MS=$((QV_CONNECT_MS - accepted))
  echo "  connect: call start to first frame drawn ${QV_CONNECT_MS} ms (accepted at ${accepted} ms," \
    "picture area at ${area} ms, first frame received at ${received} ms);" \
    "acceptance to first frame drawn ${QV_FIRST_FRAME_MS} ms"
  # QUORVALE_LOG_SEVERITY=info: both sides' stage lines from the call's start on.
  if [ "${QUORVALE_LOG_SEVERITY:-}" = info ] || [ "${QUORVALE_LOG_SEVERITY:-}" = verbose ]; then
    sleep 1
    echo "  stages from the call's start (ms):"
    python3 "$here/bench/call_stages.py" --enter-ns "$(cat "$QV_DIR/call-start-utc-ns")" \
      --ctl "$QV_DIR/ctl.log" --host "$QV_DIR/host.log" | sed 's/^/    /'
  fi
  wait "$watcher"
  kill "$painter" 2> /dev/null
  wait "$painter" 2> /dev/null
  # Until the viewer no longer shows the strip, which the next watcher would take for its own.
  sleep 2
  local line
  line=$(tail -n 1 "$first.out")
  QV_FIRST_P50=$(sed -n 's/.*latency_p50_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  QV_FIRST_P90=$(sed -n 's/.*latency_p90_ms=\([0-9.]*\).*/\1/p' <<< "$line")
  echo "  first 10 s from the first picture: $line load=$(cut -d' ' -f1 /proc/loadavg)"
  [ -f "$QV_DIR/host-encoder" ] && echo "    encoder:    $(tail -n 1 "$QV_DIR/host-encoder")"
  echo "    host:       $(glass_stage_average "$QV_DIR/host-stages" 0)"
  echo "    controller: $(glass_stage_average "$QV_DIR/ctl-stages" 0)"
}

# Each tool inside its side's namespace: the two X servers may share a display number,
# told apart only by their abstract sockets, which are per namespace.
quorvale_road_measure() {
  glass_measure "${2:-quorvale}" "$1" "$QV_HD" "$QV_VD" "$QV_HPID" "$QV_CPID" host ctl "$QV_DIR"
}

# Clicks into the video window with XTest until an X client on the host sees each press.
# Sets QV_INPUT_P50 QV_INPUT_P90.
quorvale_road_input() {
  touch "$QV_DIR/input-go"
  netns_wait_file "$QV_DIR/input-done" 60 || { echo "  input: the controller did not click"; return 1; }
  sleep 1
  local sent seen
  sent=$(glass_lines "$QV_DIR/input-sent")
  seen=$(glass_lines "$QV_DIR/input-seen")
  read -r QV_INPUT_P50 QV_INPUT_P90 < <(paste -d' ' "$QV_DIR/input-sent" "$QV_DIR/input-seen" |
    awk 'NF == 2 {printf "%.3f\n", ($2 - $1) / 1e6}' | glass_percentiles)
  echo "  input: clicks=$sent seen=$seen latency_p50_ms=$QV_INPUT_P50 latency_p90_ms=$QV_INPUT_P90"
  # The hops of each press: XTest click to the video window having sent it, to the host's
  # channel having it, to the host's X client seeing it (main queue, injection, X).
  local hops=(input-sent input-ctl-sent input-host-received input-seen) h col
  QV_INPUT_HOPS=""
  for h in "${hops[@]}"; do [ -s "$QV_DIR/$h" ] || { QV_INPUT_HOPS="na (no $h)"; return 0; }; done
  for col in 1 2 3; do
    QV_INPUT_HOPS+=" $(paste -d' ' "${hops[@]/#/$QV_DIR/}" | awk -v c="$col" \
      'NF == 4 {printf "%.3f\n", ($(c + 1) - $c) / 1e6}' | glass_percentiles | cut -d' ' -f1)"
  done
  read -r QV_HOP_EVENT QV_HOP_CHANNEL QV_HOP_INJECT <<< "$QV_INPUT_HOPS"
  echo "  input hops p50 (ms): click->sent $QV_HOP_EVENT, sent->received $QV_HOP_CHANNEL," \
    "received->seen $QV_HOP_INJECT (presses noted: $(glass_lines "$QV_DIR/input-ctl-sent") sent," \
    "$(glass_lines "$QV_DIR/input-host-received") received)"
}

quorvale_road_stop() {
  touch "$QV_DIR/bench-done"
  netns_wait_pid "$QV_CPID" 30 > /dev/null
  netns_wait_pid "$QV_HPID" 30 > /dev/null
  netns_cleanup
  NETNS_NAMES=()
  NETNS_PIDS=()
  [ -n "${QUORVALE_BENCH_KEEP:-}" ] && echo "  logs kept in $QV_DIR" || rm -rf "$QV_DIR"
}
