#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
# QUORVALE_TARGET names one target to build instead of all.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
jobs=${QUORVALE_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs" ${QUORVALE_TARGET:+--target "$QUORVALE_TARGET"}
