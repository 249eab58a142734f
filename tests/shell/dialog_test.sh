#!/usr/bin/env bash
# The real window's file dialogs are modal: under a virtual display a click on Add opens one
# dialog, transient for the window and modal; more clicks on Add and Return in the window open
# no other; once it is closed, Add opens one again.
#   dialog_test.sh TWIN PROBE INPUT
# Exit 77 (skipped) when xvfb-run is missing.
set -euo pipefail
twin=$1 probe=$2 input=$3
source "$(dirname "$0")/virtual_display.sh"
under_virtual_display "$@"

start_work_folder
title="Orvex Video Converter"
fail() {
  echo "FAIL: $*" >&2
  cat "$work/stderr" >&2 || true
  exit 1
}
dialogs() { "$input" dialogs "$title"; }
dialog_count() { (( $(dialogs | awk '{print $2}') $1 )); }
click_add() { "$input" click "$title" 45 48; }  # the toolbar's Add button at 1200 x 780

"$twin" >"$work/stdout" 2>"$work/stderr" &
pid=$!
drawn() { local w; w=$("$probe" "$title"); [[ $w == window* ]] && (( $(awk '{print $5}' <<<"$w") >= 16 )); }
wait_for 120 drawn || fail "the window was never drawn"

# The page may still be starting: Add is clicked until its dialog shows.
add_opens() { click_add; wait_for 5 dialog_count "== 1"; }
wait_for 120 add_opens || fail "Add opened no dialog: $(dialogs)"
[[ $(dialogs) == "dialogs 1 modal 1" ]] || fail "the dialog is not modal to the window: $(dialogs)"

click_add
click_add
"$input" key "$title" Return
if wait_for 5 dialog_count "> 1"; then fail "another dialog opened over the first: $(dialogs)"; fi

"$input" dialog-key "$title" Escape
wait_for 30 dialog_count "== 0" || fail "Escape did not close the dialog: $(dialogs)"
wait_for 60 add_opens || fail "Add opened no dialog after the first closed: $(dialogs)"
[[ $(dialogs) == "dialogs 1 modal 1" ]] || fail "the second dialog: $(dialogs)"

end_program " with a dialog open"
echo "1 passed, 0 failed"
