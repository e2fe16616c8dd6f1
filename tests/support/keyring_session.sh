#!/usr/bin/env bash
# Runs a command in a private D-Bus session with its own HOME and XDG folders:
#   keyring_session.sh keyring CMD...  a gnome-keyring-daemon with an unlocked login keyring
#   keyring_session.sh bus CMD...      a session bus with no Secret Service at all
# DISPLAY stays out of the bus, so nothing it activates can open a prompt. Everything
# started here is stopped by its PID when the command ends.
set -euo pipefail
mode=$1; shift
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvale-keyring.XXXXXX")
# The buses that the session's programs had started for them (the accessibility bus
# launcher, its bus and registry, a session bus launched for a display) may outlive the
# session: known by its private HOME, each is ended by its PID.
session_buses() {
  local dir name entry
  # Builtins only: on a busy machine every process started here costs.
  for dir in /proc/[0-9]*; do
    name=
    read -r name 2> /dev/null < "$dir/comm" || continue
    case "$name" in
      dbus-daemon | dbus-launch | at-spi-bus-laun | at-spi2-registr) ;;
      *) continue ;;
    esac
    while IFS= read -r -d '' entry; do
      [ "$entry" = "HOME=$root/home" ] && { echo "${dir#/proc/}"; break; }
    done 2> /dev/null < "$dir/environ"
  done
  # The loop's status is that of whichever process came last (one of another session, or
  # one that just ended), and under set -e a caller would take it for a failure.
  return 0
}
end_session_buses() {
  local pids
  pids=$(session_buses)
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2> /dev/null || true
  for _ in $(seq 50); do
    pids=$(session_buses)
    [ -n "$pids" ] || return 0
    sleep 0.02
  done
  kill -KILL $pids 2> /dev/null || true
}
cleanup() {
  end_session_buses
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/empty"
mkdir -m 700 "$root/run"
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config \
  XDG_CACHE_HOME=$root/cache XDG_RUNTIME_DIR=$root/run
# A bus that activates nothing: no keyring daemon of the machine's own starts behind
# the test's back.
cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$root/empty</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
saved_display=${DISPLAY-}
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
export QUORVALE_SAVED_DISPLAY=$saved_display QUORVALE_KEYRING_MODE=$mode

inner() {
  local keyring_pid=
  if [ "$QUORVALE_KEYRING_MODE" = keyring ]; then
    printf 'quorvale-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
    keyring_pid=$!
    # 60 s is a failure bound: a loaded machine starting many sessions at once is slow.
    local ok= until=$((SECONDS + 60))
    while [ $SECONDS -lt $until ]; do
      kill -0 "$keyring_pid" 2>/dev/null || break
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q 'boolean true'; then ok=1; break; fi
      sleep 0.1
    done
    if [ -z "$ok" ]; then
      echo "keyring_session: the keyring daemon did not come up" >&2
      cat "$XDG_RUNTIME_DIR/keyring.log" >&2 || true
      kill "$keyring_pid" 2>/dev/null || true
      return 1
    fi
  fi
  [ -n "$QUORVALE_SAVED_DISPLAY" ] && export DISPLAY=$QUORVALE_SAVED_DISPLAY
  local rc=0
  "$@" || rc=$?
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  return $rc
}
export -f inner
rc=0
dbus-run-session --config-file="$root/bus.conf" -- bash -c 'inner "$@"' inner "$@" || rc=$?
exit $rc
