#!/usr/bin/env bash
# The program itself, started twice on a private Xvfb with a real keyring in a private
# D-Bus session, then once with no Secret Service at all: the access password is kept in
# the keyring across the restart, and config.db (read with the sqlite3 tool) holds no
# password either way.   keyring_restart.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
source_dir=$2
session=$source_dir/tests/support/keyring_session.sh
if ! grep -q "config.js" "$source_dir/ui/index.js"; then
  echo "keyring_restart: the main document keeps no settings store yet; skipped"
  exit 77
fi

one_run_set() {
  # Inside a keyring session: $1 runs of the program; prints "access=<secret>" after each.
  local runs=$1 out
  out=$(mktemp -d "${TMPDIR:-/tmp}/quorvale-restart.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$out/display" \
    >"$out/xvfb.log" 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$out/display")" WEBKIT_DISABLE_COMPOSITING_MODE=1
  local n
  for n in $(seq "$runs"); do
    "$PROGRAM" >"$out/run$n.log" 2>&1 &
    local p=$!
    # The main document has loaded and stored what it stores by then.
    sleep 8
    if ! kill -0 "$p" 2>/dev/null; then
      echo "run $n: the program ended early" >&2
      cat "$out/run$n.log" >&2
      kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
      return 1
    fi
    kill -TERM "$p"
    wait "$p" || true
    echo "access=$(secret-tool lookup item access 2>/dev/null || true)"
  done
  kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
  local db
  db=$(find "$HOME" "$XDG_DATA_HOME" -name config.db 2>/dev/null | head -1)
  [ -n "$db" ] || { echo "no config.db" >&2; return 1; }
  echo "config=$(sqlite3 "$db" "SELECT devPwd FROM config")|$(sqlite3 "$db" \
    "SELECT count(*) FROM nodes WHERE pwd <> ''")"
  local secret
  secret=$(secret-tool lookup item access 2>/dev/null || true)
  if [ -n "$secret" ] && grep -qa -- "$secret" "$db"; then
    echo "the password is in config.db" >&2
    return 1
  fi
  rm -rf "$out"
}
export -f one_run_set
export PROGRAM=$program

fail=0
with_keyring=$(bash "$session" keyring bash -c 'one_run_set 2') || {
  echo "FAIL: the run with a keyring ended with status $?" >&2
  fail=1
}
echo "$with_keyring"
mapfile -t access < <(echo "$with_keyring" | sed -n 's/^access=//p')
if [ "${#access[@]}" -ne 2 ] || [ -z "${access[0]}" ] || [ "${access[0]}" != "${access[1]}" ]; then
  echo "FAIL: the access password was not kept across the restart" >&2
  fail=1
fi
if ! echo "$with_keyring" | grep -qx 'config=|0'; then
  echo "FAIL: config.db holds a password" >&2
  fail=1
fi

without=$(bash "$session" bus bash -c 'one_run_set 1') || {
  echo "FAIL: the run without a Secret Service ended with status $?" >&2
  fail=1
}
echo "$without"
if ! echo "$without" | grep -qx 'config=|0'; then
  echo "FAIL: without a Secret Service config.db holds a password" >&2
  fail=1
fi
[ "$fail" -eq 0 ] && echo "keyring_restart: passed"
exit "$fail"
