#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
# QUORVALE_TARGET names the targets to build instead of all, separated by spaces.
# QUORVALE_TEST_LABEL=<label> builds only what the tests of that label run (their executables
# and helper programs, and what those link), for a tree that runs only that label.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
# The shared compiler cache is set up by the tree itself (cmake/QuorvaleCcache.cmake);
# QUORVALE_CCACHE=0 builds without it.
ccache=ON
if [ "${QUORVALE_CCACHE:-1}" = 0 ]; then ccache=OFF; fi
cmake -S "$here" -B "$dir" -G Ninja -DQUORVALE_CCACHE=$ccache "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
jobs=${QUORVALE_JOBS:-$(nproc)}
targets=()
if [ -n "${QUORVALE_TARGET:-}" ]; then
  read -r -a targets <<<"$QUORVALE_TARGET"
elif [ -n "${QUORVALE_TEST_LABEL:-}" ]; then
  cmake -DDIR="$dir" -DLABEL="$QUORVALE_TEST_LABEL" -DOUT="$dir/label-targets.txt" \
    -P "$here/cmake/TestTargets.cmake"
  # Of the paths the tests name, those the tree builds (not its folders or data).
  mapfile -t targets < <(grep -Fxf <(ninja -C "$dir" -t targets all | sed 's/: [^:]*$//') \
    "$dir/label-targets.txt" || true)
  if [ ${#targets[@]} -eq 0 ]; then
    echo "build.sh: no test in $dir is labelled $QUORVALE_TEST_LABEL" >&2
    exit 1
  fi
fi
cmake --build "$dir" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
