#!/usr/bin/env bash
# The state folder of ./run: made fresh at mode 700, kept from run to run, and refused when
# it is a link, another user's, open to group or others, or no folder at all. Runs the real
# state_folder, and ./run itself (with an install step that only records that it was
# reached) to show that a refused folder stops the run before anything else happens.
# Usage: run_state.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/scripts/state-folder.sh"
me=$(id -u)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each case: a name, how to prepare $dir, the status expected, a word the refusal names.
prepare_absent() { :; }
prepare_own() { mkdir -m 700 "$dir" && echo kept >"$dir/certificate"; }
prepare_link() { mkdir -m 700 "$tmp/$1-target" && ln -s "$tmp/$1-target" "$dir"; }
prepare_dangling() { ln -s "$tmp/nowhere" "$dir"; }
prepare_group_writable() { mkdir -m 770 "$dir"; }
prepare_world_readable() { mkdir -m 755 "$dir"; }
prepare_file() { echo planted >"$dir"; }
prepare_no_parent() { dir=$tmp/missing/state; }
prepare_other_owner() { mkdir -m 700 "$dir" && chown nobody "$dir"; }

cases=(
  "absent 0 -"
  "own 0 -"
  "link 1 link"
  "dangling 1 link"
  "group_writable 1 770"
  "world_readable 1 755"
  "file 1 cannot"
  "no_parent 1 cannot"
  "other_owner 1 belongs"
)
for entry in "${cases[@]}"; do
  read -r name want word <<<"$entry"
  if [ "$name" = other_owner ] && [ "$me" != 0 ]; then
    echo "skipped case other_owner: needs root to give a folder to nobody"
    continue
  fi
  dir=$tmp/$name
  "prepare_$name" "$name"
  before=$(stat -c '%u %a %F' -- "$dir" 2>/dev/null || echo none)
  status=0
  state_folder "$dir" 2>"$tmp/$name.err" || status=$?
  [ "$status" = "$want" ] || fail "$name: status $status, want $want ($(cat "$tmp/$name.err"))"
  if [ "$want" = 0 ]; then
    [ -d "$dir" ] && [ ! -L "$dir" ] || fail "$name: no folder"
    [ "$(stat -c '%u %a' -- "$dir")" = "$me 700" ] || fail "$name: $(stat -c '%u %a' -- "$dir")"
  else
    grep -q -- "$word" "$tmp/$name.err" || fail "$name: message '$(cat "$tmp/$name.err")'"
    # A refused folder is left exactly as it was, and nothing is written through a link.
    [ "$(stat -c '%u %a %F' -- "$dir" 2>/dev/null || echo none)" = "$before" ] ||
      fail "$name: changed from $before"
  fi
done
# The next run keeps what the last one left.
[ "$(cat "$tmp/own/certificate")" = kept ] || fail "own: its content is gone"
[ "$(stat -c '%a' "$tmp/link-target")" = 700 ] && [ -z "$(ls -A "$tmp/link-target")" ] ||
  fail "link: its target was touched"
state_folder "$tmp/absent" || fail "absent: refused on the second run"

# ./run: a planted link stops it before the install step; its own folder lets it go on.
tree=$tmp/tree
mkdir -p "$tree/scripts"
cp "$src/run" "$tree/run"
cp "$src/scripts/state-folder.sh" "$tree/scripts/"
printf 'touch "%s/reached"\nexit 3\n' "$tmp" >"$tree/scripts/install-deps.sh"
runtime=$tmp/runtime
mkdir -m 700 "$runtime"
ln -s "$tmp/link-target" "$runtime/quorvale-run-$me"
status=0
XDG_RUNTIME_DIR=$runtime bash "$tree/run" >/dev/null 2>"$tmp/run.err" || status=$?
[ "$status" = 1 ] || fail "run with a planted link: status $status ($(cat "$tmp/run.err"))"
grep -q "is a link" "$tmp/run.err" || fail "run with a planted link: '$(cat "$tmp/run.err")'"
[ ! -e "$tmp/reached" ] || fail "run with a planted link went on to install"
rm "$runtime/quorvale-run-$me"
status=0
XDG_RUNTIME_DIR=$runtime bash "$tree/run" >/dev/null 2>"$tmp/run.err" || status=$?
[ "$status" = 3 ] && [ -e "$tmp/reached" ] || fail "run with no folder: status $status, $(cat "$tmp/run.err")"
[ "$(stat -c '%u %a' "$runtime/quorvale-run-$me")" = "$me 700" ] || fail "run made no private folder"

[ "$failures" = 0 ] || exit 1
echo "run_state: all cases passed"
