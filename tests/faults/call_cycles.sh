#!/usr/bin/env bash
# Runs the call-cycle test inside a network namespace of its own, whose link address the
# two installations reach each other on (WebRTC leaves loopback out; the server is on the
# namespace's loopback).
#   call_cycles.sh TEST_BINARY [gtest arguments]
BINARY=$1
shift
. "$(dirname "$0")/../support/netns.sh"
netns_init || exit $?
netns_pair cycles peer || exit 1
netns_exec cycles env QUORVALE_STUN_HOST= QUORVALE_TURN_HOST= "$BINARY" "$@"
