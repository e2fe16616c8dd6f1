#!/usr/bin/env bash
# Two whole installations for the end-to-end tests. Source it from a test driver:
#
#   . tests/e2e/harness.sh
#   e2e_init call                 # needs root, Xvfb, the program and the X driver (else 77)
#   e2e_network on                # ctl 198.51.100.2 - sig - 203.0.113.2 host; sig forwards
#                                 # on|off (off: only sig's own services join the sides)
#   e2e_signaling                 # the real signaling server in sig, a test CA for it
#   e2e_side ctl 1600x1000        # its own Xvfb, and a real gnome-keyring in a private
#   e2e_side host 1280x800        # D-Bus session with its own HOME and XDG folders
#   e2e_start host [VAR=value...] # the program on that side, with its display and keyring
#   e2e_x ctl click 10 10         # the X driver (xdrive.cc) on that side's display
#   e2e_shot ctl name             # a screenshot under the build tree, numbered in order
#
# With QUORVALE_E2E_WM=openbox each display gets Debian's openbox as its window manager
# (the test's name then ends in _openbox); without it there is none.
#   e2e_in host secret-tool ...   # a command in that side's namespace and keyring session
#
# The programs are driven only through their windows; what a test learns of the host
# (its id, its password) it reads from the host's own config.db and keyring.

E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_SOURCE=${QUORVALE_SOURCE_DIR:-$(cd "$E2E_HERE/../.." && pwd)}
. "$E2E_SOURCE/tests/support/netns.sh"

E2E_CLIPS=()
declare -A E2E_DISPLAY=() E2E_SIZE=() E2E_MAIN=() E2E_PID=() E2E_SESSION=() E2E_XVFB=() E2E_WM=()
E2E_STEP=0
E2E_FAILED=0

e2e_log() { echo "e2e[$E2E_NAME] $(date +%T) $*"; }

e2e_fail() {
  e2e_log "FAIL: $*"
  E2E_FAILED=1
}

# Ends the test now, with whatever the sides logged.
e2e_die() {
  e2e_fail "$*"
  e2e_shot ctl failed 2> /dev/null
  e2e_shot host failed 2> /dev/null
  local side
  for side in ctl host; do
    [ -e "$E2E_DIR/$side.log" ] || continue
    echo "---- the top-level windows on the $side display"
    e2e_x "$side" windows
    if [ -n "${E2E_PID[$side]:-}" ]; then
      e2e_running "$side" && echo "---- the $side program still runs" ||
        echo "---- the $side program has ended"
    fi
    echo "---- the last lines of the $side program's output"
    tail -25 "$E2E_DIR/$side.log"
  done
  exit 1
}

e2e_init() {
  E2E_NAME=$1
  E2E_WM_NAME=${QUORVALE_E2E_WM:-}
  [ -n "$E2E_WM_NAME" ] && E2E_NAME=${1}_$E2E_WM_NAME
  E2E_PROGRAM=${QUORVALE_PROGRAM:?}
  E2E_XDRIVE=${QUORVALE_XDRIVE:?}
  netns_init || exit $?
  local tool
  # xwd: the screen's picture as a screenshot tool takes it, window by window in each
  # window's visual (the X driver reads the frame buffer alone).
  for tool in Xvfb gnome-keyring-daemon dbus-run-session secret-tool node xwd convert xprop \
    $E2E_WM_NAME; do
    command -v "$tool" > /dev/null || { echo "e2e: $tool is missing; skipped"; exit 77; }
  done
  E2E_DIR=$(mktemp -d /tmp/quorvale-e2e.XXXXXX)
  E2E_SHOTS=${QUORVALE_BINARY_DIR:-$E2E_DIR}/e2e/$E2E_NAME
  rm -rf "$E2E_SHOTS"
  mkdir -p "$E2E_SHOTS"
  trap 'e2e_cleanup' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  e2e_log "screenshots in $E2E_SHOTS"
}

e2e_cleanup() {
  local side
  # The programs first, while their displays and keyrings still run.
  for side in "${!E2E_PID[@]}"; do e2e_stop "$side"; done
  local pid
  for pid in "${E2E_CLIPS[@]}"; do kill "$pid" 2> /dev/null; done
  # The programs' own log files live in the sessions' homes, which go with the sessions.
  for side in "${!E2E_SESSION[@]}"; do
    [ "$E2E_FAILED" = 0 ] || e2e_in "$side" bash -c 'cat "$HOME"/.quorvale/data/log/* 2> /dev/null' \
      > "$E2E_DIR/$side.program.log"
    touch "$E2E_DIR/$side.stop"
  done
  netns_cleanup
  for side in "${!E2E_WM[@]}"; do
    kill "${E2E_WM[$side]}" 2> /dev/null
    wait "${E2E_WM[$side]}" 2> /dev/null
  done
  for side in "${!E2E_XVFB[@]}"; do
    kill "${E2E_XVFB[$side]}" 2> /dev/null
    wait "${E2E_XVFB[$side]}" 2> /dev/null
  done
  if [ "$E2E_FAILED" = 0 ]; then
    rm -rf "$E2E_DIR"
  else
    echo "e2e: logs kept in $E2E_DIR"
  fi
}

e2e_network() {
  netns_routed ctl host sig "$1" || e2e_die "network namespaces"
  # The programs derive their ids from the end of their interface's hardware address:
  # two random ones could give both sides the same id.
  ip -n "$(netns_name ctl)" link set v0 address 02:00:5e:10:0c:01 &&
    ip -n "$(netns_name host)" link set v0 address 02:00:5e:10:0c:02 ||
    e2e_die "could not set the sides' hardware addresses"
}

e2e_signaling() {
  sh "$E2E_SOURCE/tools/signaling/make-certs.sh" "$E2E_DIR/certs" IP:198.51.100.1 \
    IP:203.0.113.1 > "$E2E_DIR/certs.log" 2>&1 || e2e_die "make-certs: $(cat "$E2E_DIR/certs.log")"
  netns_spawn sig node "$E2E_SOURCE/tools/signaling/server.js" --port 8443 --host 0.0.0.0 \
    --cert-dir "$E2E_DIR/certs" --state-dir "$E2E_DIR/signaling-state" --verbose \
    > "$E2E_DIR/signaling.log" 2>&1
  local i
  for i in $(seq 100); do
    grep -q listening "$E2E_DIR/signaling.log" && return 0
    sleep 0.1
  done
  e2e_die "the signaling server did not start: $(cat "$E2E_DIR/signaling.log")"
}

# e2e_xvfb SIDE WxH: an X server of that size for the side, in E2E_DISPLAY.
e2e_xvfb() {
  local side=$1 size=$2 i
  E2E_SIZE[$side]=$size
  # A random high display number, retried when taken: a low one may have a stale socket
  # file that the programs in the namespaces (which cannot see the abstract socket) find.
  local attempt number
  for attempt in $(seq 10); do
    number=$((300 + RANDOM % 700))
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    Xvfb ":$number" -screen 0 "${size}x24" -noreset -nolisten tcp \
      > "$E2E_DIR/$side.xvfb.log" 2>&1 &
    E2E_XVFB[$side]=$!
    for i in $(seq 100); do
      [ -S "/tmp/.X11-unix/X$number" ] && break
      kill -0 "${E2E_XVFB[$side]}" 2> /dev/null || break
      sleep 0.1
    done
    # Ours only if the lock names our server: one started beside us may have taken the
    # same number, and ours then exits a moment after its socket was found.
    if [ -S "/tmp/.X11-unix/X$number" ] &&
      [ "$(tr -d ' \n' < "/tmp/.X$number-lock" 2> /dev/null)" = "${E2E_XVFB[$side]}" ]; then
      E2E_DISPLAY[$side]=":$number"
      break
    fi
    kill "${E2E_XVFB[$side]}" 2> /dev/null
    wait "${E2E_XVFB[$side]}" 2> /dev/null
  done
  [ -n "${E2E_DISPLAY[$side]:-}" ] || e2e_die "no Xvfb for $side: $(cat "$E2E_DIR/$side.xvfb.log")"
  [ -z "$E2E_WM_NAME" ] || e2e_wm "$side"
}

# The window manager on the side's display, until it has taken the screen.
e2e_wm() {
  local side=$1 i
  DISPLAY=${E2E_DISPLAY[$side]} "$E2E_WM_NAME" > "$E2E_DIR/$side.wm.log" 2>&1 &
  E2E_WM[$side]=$!
  for i in $(seq 100); do
    DISPLAY=${E2E_DISPLAY[$side]} xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null |
      grep -q 'window id' && return 0
    kill -0 "${E2E_WM[$side]}" 2> /dev/null || break
    sleep 0.1
  done
  e2e_die "$E2E_WM_NAME did not start on $side: $(cat "$E2E_DIR/$side.wm.log")"
}

# e2e_side SIDE WxH: a display and a keyring session for one installation.
e2e_side() {
  local side=$1
  e2e_xvfb "$side" "$2"
  mkdir -p "$E2E_DIR/$side.tmp"
  # Holds the session until the test ends (bounded: at most 10 minutes), having written
  # where its bus, home and folders are.
  local holder='for v in HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
      DBUS_SESSION_BUS_ADDRESS; do printf "export %s=%q\n" "$v" "${!v}"; done > "$1.part" &&
    mv "$1.part" "$1"
    for _ in $(seq 3000); do [ -e "$2" ] && break; sleep 0.2; done'
  netns_spawn "$side" env TMPDIR="$E2E_DIR/$side.tmp" bash "$E2E_SOURCE/tests/support/keyring_session.sh" \
    keyring bash -c "$holder" holder "$E2E_DIR/$side.env" "$E2E_DIR/$side.stop" \
    > "$E2E_DIR/$side.session.log" 2>&1
  E2E_SESSION[$side]=$NETNS_LAST_PID
  netns_wait_file "$E2E_DIR/$side.env" 20 ||
    e2e_die "the keyring session for $side did not start: $(cat "$E2E_DIR/$side.session.log")"
}

# A command in the side's namespace and keyring session.
e2e_in() {
  local side=$1
  shift
  netns_exec "$side" bash -c '. "$1"; shift; exec "$@"' _ "$E2E_DIR/$side.env" "$@"
}

# e2e_start SIDE [VAR=value...]: the program, on the side's display, until e2e_stop.
e2e_start() {
  local side=$1 server=198.51.100.1
  shift
  [ "$side" = host ] && server=203.0.113.1
  : >> "$E2E_DIR/$side.log"
  echo "---- started $(date +%T)" >> "$E2E_DIR/$side.log"
  netns_spawn "$side" bash -c '. "$1"; shift; exec "$@"' _ "$E2E_DIR/$side.env" \
    env DISPLAY="${E2E_DISPLAY[$side]}" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    QUORVALE_SIGNALING_URL="wss://$server:8443" QUORVALE_CA_FILE="$E2E_DIR/certs/ca.crt" \
    QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= "$@" "$E2E_PROGRAM" >> "$E2E_DIR/$side.log" 2>&1
  E2E_PID[$side]=$NETNS_LAST_PID
}

e2e_stop() {
  local side=$1 pid=${E2E_PID[$1]:-}
  [ -n "$pid" ] || return 0
  unset "E2E_PID[$side]"
  kill -TERM "$pid" 2> /dev/null || return 0
  netns_wait_pid "$pid" 20 > /dev/null 2>&1
}

e2e_running() { kill -0 "${E2E_PID[$1]}" 2> /dev/null; }

e2e_x() {
  local side=$1
  shift
  DISPLAY=${E2E_DISPLAY[$side]} "$E2E_XDRIVE" "$@"
}

# e2e_shot SIDE NAME: the side's whole screen as NN-NAME-SIDE.png under the build tree, as
# a screenshot tool sees it.
e2e_shot() {
  E2E_STEP=$((E2E_STEP + 1))
  DISPLAY=${E2E_DISPLAY[$1]} xwd -root -silent |
    convert xwd:- "$E2E_SHOTS/$(printf %02d "$E2E_STEP")-$2-$1.png"
}

# e2e_painted SIDE X Y W H: whether the screen as a screenshot tool takes it shows a page in
# that rectangle: light on the whole, with some dark pixels of text.
e2e_painted() {
  local side=$1 x=$2 y=$3 w=$4 h=$5 figures
  figures=$(DISPLAY=${E2E_DISPLAY[$side]} xwd -root -silent |
    convert xwd:- -crop "${w}x${h}+${x}+${y}" +repage -colorspace Gray \
      \( +clone -threshold 45% -format '%[fx:1-mean] ' -write info: +delete \) \
      -format '%[fx:mean]' info: 2> /dev/null)
  read -r dark mean <<< "$figures"
  PAINTED="mean $mean, dark $dark"
  awk -v m="${mean:-0}" -v d="${dark:-0}" 'BEGIN { exit !(m > 0.6 && d > 0.002 && d < 0.4) }'
}

# e2e_share SIDE X Y W H PERCENT: the share of the rectangle's pixels darker than PERCENT
# grey, on the screen as a screenshot tool takes it.
e2e_share() {
  local side=$1
  DISPLAY=${E2E_DISPLAY[$side]} xwd -root -silent |
    convert xwd:- -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -threshold "$6%" \
      -format '%[fx:1-mean]' info: 2> /dev/null
}

# What a side's own files say: its id from its config.db, its access password from its
# keyring. Waits until the program has stored them (bounded).
e2e_own_id() {
  local i id
  for i in $(seq 100); do
    id=$(e2e_in "$1" bash -c 'sqlite3 "$XDG_DATA_HOME/quorvale/config.db" "SELECT devId FROM config" 2> /dev/null')
    [[ "$id" =~ ^[0-9]{8,}$ ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

e2e_own_password() {
  local i pw
  for i in $(seq 100); do
    pw=$(e2e_in "$1" secret-tool lookup item access 2> /dev/null)
    [ -n "$pw" ] && { echo "$pw"; return 0; }
    sleep 0.2
  done
  return 1
}

# e2e_window SIDE TITLE [SECS]: sets WID WX WY WW WH to the topmost top-level of that
# title: its X id and its place on its screen.
e2e_window() {
  local geometry
  geometry=$(e2e_x "$1" wait-window "$2" "${3:-20}") || return 1
  read -r WID WX WY WW WH <<< "$geometry"
}

# e2e_find SIDE RRGGBB TOL X Y W H MIN SECS: sets FX FY FW FH to the matching pixels' box.
e2e_find() {
  local side=$1 box
  shift
  box=$(e2e_x "$side" wait-find "$@") || return 1
  read -r FX FY FW FH _ <<< "$box"
}

# Whether a colour covers at least MIN pixels of a region right now.
e2e_has() {
  local side=$1
  shift
  e2e_x "$side" wait-find "$@" 0 > /dev/null 2>&1
}

# A side's clipboard through xclip, as another program on that display would.
# e2e_clip_get SIDE [TARGET [SECS]]: at most SECS (5) for the read.
e2e_clip_get() {
  local side=$1 target=${2:-UTF8_STRING} secs=${3:-5}
  DISPLAY=${E2E_DISPLAY[$side]} timeout "$secs" xclip -selection clipboard -o -t "$target" \
    2> /dev/null
}

# e2e_clip_set SIDE FILE [TARGET]: xclip owns the side's clipboard with the file's bytes
# until another program takes it over (then it ends); its PID is in CLIP_PID.
e2e_clip_set() {
  local side=$1 file=$2 target=${3:-UTF8_STRING}
  DISPLAY=${E2E_DISPLAY[$side]} xclip -quiet -selection clipboard -t "$target" -i "$file" \
    > /dev/null 2>&1 &
  CLIP_PID=$!
  E2E_CLIPS+=("$CLIP_PID")
  sleep 0.2
}

# e2e_clip_wait SIDE FILE SECS [TARGET]: until the side's clipboard holds the file's
# bytes (for image/png: the file's picture).
e2e_clip_wait() {
  local side=$1 file=$2 limit=$3 target=${4:-UTF8_STRING} start=$SECONDS
  local left
  while [ $((SECONDS - start)) -le "$limit" ]; do
    # A large item read slowly on a loaded machine may take the time that is left, rather
    # than be cut off and begun again.
    left=$((limit - (SECONDS - start)))
    [ "$left" -lt 5 ] && left=5
    e2e_clip_get "$side" "$target" "$left" > "$E2E_DIR/clip.$side" || true
    if [ "$target" = image/png ]; then
      "$E2E_XDRIVE" same-picture "$file" "$E2E_DIR/clip.$side" 2> /dev/null && return 0
    else
      cmp -s "$file" "$E2E_DIR/clip.$side" && return 0
    fi
    sleep 0.3
  done
  return 1
}
