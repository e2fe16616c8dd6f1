#!/usr/bin/env bash
# ./run's install and build steps: the program's packages only, the program's targets only,
# and a tree it configures first without the tests. That tree is configured for real with
# googletest, Google Benchmark and Boost's compiled libraries out of CMake's reach, as on a
# machine that has only the program's packages, and holds nothing but the program and what
# it starts.
# Usage: run_build.sh SOURCE_DIR CMAKE
set -euo pipefail
src=$1
cmake=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# ./run with steps that record how they were called; the build step stops the run.
tree=$tmp/tree
mkdir -p "$tree/scripts"
cp "$src/run" "$tree/run"
cp "$src/scripts/state-folder.sh" "$tree/scripts/"
printf 'echo "$*" >"%s/deps"\n' "$tmp" >"$tree/scripts/install-deps.sh"
printf 'echo "$QUORVALE_TARGET|$*" >"%s/build"\nexit 3\n' "$tmp" >"$tree/scripts/build.sh"
mkdir -m 700 "$tmp/runtime"
for case in "fresh|quorvale quorvale_webext|build -DQUORVALE_TESTS=OFF" \
  "configured|quorvale quorvale_webext|build"; do
  IFS='|' read -r name target args <<<"$case"
  [ "$name" = configured ] && mkdir -p "$tree/build" && touch "$tree/build/CMakeCache.txt"
  rm -f "$tmp/deps" "$tmp/build"
  status=0
  XDG_RUNTIME_DIR=$tmp/runtime bash "$tree/run" >/dev/null 2>"$tmp/err" || status=$?
  [ "$status" = 3 ] || fail "$name: run ended with $status before its build step: $(cat "$tmp/err")"
  [ "$(cat "$tmp/deps" 2>/dev/null)" = --program ] ||
    fail "$name: install step called with '$(cat "$tmp/deps" 2>/dev/null)'"
  [ "$(cat "$tmp/build" 2>/dev/null)" = "$target|$args" ] ||
    fail "$name: build step called with '$(cat "$tmp/build" 2>/dev/null)', wanted '$target|$args'"
done

# The tree a first run configures, on a machine without the test packages.
"$cmake" -S "$src" -B "$tmp/program" -G Ninja -DQUORVALE_TESTS=OFF -DQUORVALE_CCACHE=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_boost_system=ON -DCMAKE_DISABLE_FIND_PACKAGE_boost_filesystem=ON \
  >"$tmp/configure.log" 2>&1 || fail "configure without the test packages: $(tail -20 "$tmp/configure.log")"
if [ -f "$tmp/program/build.ninja" ]; then
  # What "all" links: the program, the UI packer it is built with, the extension it loads.
  linked=$(ninja -C "$tmp/program" -t targets all |
    sed -n 's/: CXX_\(EXECUTABLE\|MODULE_LIBRARY\)_LINKER.*//p' | sort | tr '\n' ' ')
  [ "$linked" = "shell/quorvale tools/quorvale_ui_packer webext/libquorvale_webext.so " ] ||
    fail "the program's tree links: $linked"
fi

[ "$failures" = 0 ] || exit 1
echo "run_build: all cases passed"
