#!/usr/bin/env bash
# A leak of ours fails a test of the AddressSanitizer tree, with the tree's options and
# suppressions (which the test's environment holds); with none, the probe passes.
#   leak_check.sh LEAK_PROBE
probe=$1
# The report is read from the probe's output, wherever the caller sends reports otherwise.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=stderr"
out=$(mktemp /tmp/quorvale-leak-check.XXXXXX)
trap 'rm -f "$out"' EXIT
failed=0

"$probe" none > "$out" 2>&1
rc=$?
if [ $rc != 0 ] || grep -q LeakSanitizer "$out"; then
  echo "FAIL none: exit $rc, expected 0 and no report"; cat "$out"; failed=1
else
  echo "ok none"
fi

for leak in new glib; do
  "$probe" $leak > "$out" 2>&1
  rc=$?
  if [ $rc = 0 ] || ! grep -q "LeakSanitizer: detected memory leaks" "$out"; then
    echo "FAIL $leak: exit $rc, expected a leak report and a failure"; cat "$out"; failed=1
  else
    echo "ok $leak (exit $rc)"
  fi
done
exit $failed
