#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
# QUORVALE_TARGET names one target to build instead of all.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null 2>&1 && [ "${QUORVALE_CCACHE:-1}" != 0 ]; then
  # The cache lives outside the checkout so that it outlasts a clean clone; paths are
  # taken relative to the checkout, so every clone and worktree on this machine shares it.
  if [ -z "${CCACHE_DIR:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then export CCACHE_DIR=/var/cache/quorvale/ccache
    else export CCACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/quorvale/ccache; fi
  fi
  mkdir -p "$CCACHE_DIR"
  export CCACHE_BASEDIR=$here CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-25G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$dir" -G Ninja "${launcher[@]}" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
jobs=${QUORVALE_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs" ${QUORVALE_TARGET:+--target "$QUORVALE_TARGET"}
