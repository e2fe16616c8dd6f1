#!/usr/bin/env bash
# A call nobody answers, between two whole installations: the real 60 s countdown of the
# waiting view ends in the retry view; "重新连接" waits again, and closing the dialog
# then withdraws the request on the host.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init countdown
e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_start_both

e2e_type_remote_id "$HOST_ID"
e2e_click_connect
e2e_dialog_view ctl waiting || e2e_die "no waiting view"
e2e_dialog_view host request || e2e_die "no request view on the host"
started=$SECONDS
e2e_shot ctl waiting
e2e_shot host request
e2e_dialog_view ctl retry 75 || e2e_die "the countdown did not end in the retry view"
took=$((SECONDS - started))
e2e_log "the retry view came after ${took}s"
[ "$took" -ge 50 ] || e2e_fail "the retry view came after ${took}s, before the countdown ran out"
e2e_shot ctl timed-out
e2e_shot host timed-out

e2e_dialog_button ctl left
e2e_dialog_view ctl waiting 10 || e2e_fail "\"重新连接\" did not wait again"
e2e_dialog_view host request 20 || e2e_fail "no request on the host after \"重新连接\""
e2e_shot ctl waiting-again
e2e_x ctl close 连接
e2e_x ctl wait-no-window 连接 10 || e2e_fail "the waiting dialog did not close"
e2e_x host wait-no-window 连接 15 || e2e_fail "closing the dialog left the host's request open"
e2e_shot host request-withdrawn

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
