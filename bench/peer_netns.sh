#!/usr/bin/env bash
# Runs the call benchmark between two network namespaces and prints its figures.
NODE=$1
. "$(dirname "$0")/../tests/support/netns.sh"
netns_init || exit $?
DIR=$(mktemp -d /tmp/quorvale-netns-bench.XXXXXX)
trap 'netns_cleanup; rm -rf "$DIR"' EXIT
netns_pair ctl host || exit 1
export QUORVALE_NETNS_DIR=$DIR QUORVALE_STUN_HOST= QUORVALE_TURN_HOST=
netns_spawn host "$NODE" host
netns_wait_file "$DIR/host-ready" 20 || exit 1
netns_spawn ctl "$NODE" controller
netns_wait_pid "$NETNS_LAST_PID" 180
