#!/usr/bin/env bash
# What a run left running: its processes and its network namespaces. Source it:
#
#   leftovers_mark QUORVALE_RUN_MARK "$file"  # exports QUORVALE_RUN_MARK (unique) and adds
#                                             # $file to QUORVALE_NETNS_RECORD
#   ...start things...
#   leftovers_find QUORVALE_RUN_MARK "$file" 10 || leftovers_remove
#
# Every process the run started carries the mark in its environment, whatever it became:
# a daemon that forked away from its parent, a session bus, an X server, a process inside a
# namespace. tests/support/netns.sh writes each namespace it makes into every file that
# QUORVALE_NETNS_RECORD names (separated by ':'). Other runs on the machine (with marks and
# records of their own) are never counted.

# leftovers_mark VARIABLE RECORD_FILE
leftovers_mark() {
  export "$1=$1-$$-$(date +%s%N)-$RANDOM"
  : > "$2"
  export QUORVALE_NETNS_RECORD=${QUORVALE_NETNS_RECORD:+$QUORVALE_NETNS_RECORD:}$2
}

# Sets LEFTOVER_PIDS and LEFTOVER_NAMESPACES; the callers' own shell is not counted.
leftovers_scan() {  # VARIABLE RECORD_FILE
  local - entry="$1=${!1}" name file pid found
  set +e
  LEFTOVER_PIDS=()
  LEFTOVER_NAMESPACES=()
  # Read without the mark, so that the reader itself is not among what it finds; a process
  # gone once the reading is done (the reading's own subshell) is not counted either.
  found=$(env -u "$1" grep -lzxF -- "$entry" /proc/[0-9]*/environ 2> /dev/null)
  for file in $found; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || ! kill -0 "$pid" 2> /dev/null ||
      LEFTOVER_PIDS+=("$pid")
  done
  [ -s "$2" ] || return 0
  local present
  present=$(ip netns list 2> /dev/null | awk '{print $1}')
  while IFS= read -r name; do
    [ -n "$name" ] && grep -qxF -- "$name" <<< "$present" && LEFTOVER_NAMESPACES+=("$name")
  done < <(sort -u "$2")
  return 0
}

# leftovers_find VARIABLE RECORD_FILE SECONDS: waits up to SECONDS for what the run started
# to end (a server told to stop takes a moment), then names what is left; 1 when anything is.
leftovers_find() {
  local - i pid
  set +e
  for i in $(seq $(($3 * 5))); do
    leftovers_scan "$1" "$2"
    [ ${#LEFTOVER_PIDS[@]} = 0 ] && [ ${#LEFTOVER_NAMESPACES[@]} = 0 ] && return 0
    sleep 0.2
  done
  for pid in "${LEFTOVER_PIDS[@]}"; do
    echo "left running: process $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | cut -c1-200)" \
      "(cwd $(readlink "/proc/$pid/cwd" 2> /dev/null))"
  done
  for i in "${LEFTOVER_NAMESPACES[@]}"; do
    echo "left behind: network namespace $i (holding: $(ip netns pids "$i" 2> /dev/null | tr '\n' ' '))"
  done
  return 1
}

# Ends what leftovers_find named: the processes, then the namespaces.
leftovers_remove() {
  local - pid name i
  set +e
  for pid in "${LEFTOVER_PIDS[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for i in $(seq 20); do
    local alive=0
    for pid in "${LEFTOVER_PIDS[@]}"; do kill -0 "$pid" 2> /dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${LEFTOVER_PIDS[@]}"; do kill -KILL "$pid" 2> /dev/null; done
  for name in "${LEFTOVER_NAMESPACES[@]}"; do
    for pid in $(ip netns pids "$name" 2> /dev/null); do kill -KILL "$pid" 2> /dev/null; done
    ip netns delete "$name" 2> /dev/null
  done
  return 0
}
