#!/usr/bin/env bash
# The desktop program's window under a virtual display, then SIGTERM during a conversion.
#   window_test.sh TWIN PROBE PAGE_DOCUMENT
# Exit 77 (skipped) when xvfb-run is missing.
set -euo pipefail
twin=$1 probe=$2 page=$3
source "$(dirname "$0")/virtual_display.sh"
under_virtual_display "$@"

start_work_folder
mkdir -p "$work/out"
log="$HOME/.local/share/orvexconverter/logs/orvexconverter.log"
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output"; cat "$work/stdout" "$work/stderr" 2>/dev/null || true
  echo "--- log"; cat "$log" 2>/dev/null || true
  exit 1
}
line_value() { sed -n "s/^$1 //p" "$work/stdout" | head -n 1; }
has_line() { grep -q "^$1" "$work/stdout"; }

# A clip long enough to be converting when the signal comes.
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 120 -c:v mpeg4 -q:v 6 "$work/in/long.avi"
settings='{"output_dir":"'"$work/out"'","default_format":"mp4","default_quality":80,"max_concurrent_jobs":1,"ffmpeg_path":null,"recent_files":[],"last_import_dir":null}'
cat > "$work/commands.jsonl" <<JSON
{"cmd":"save_settings","args":{"settings":$settings}}
{"cmd":"add_files","args":{"paths":["$work/in/long.avi"]}}
{"cmd":"start_all_jobs"}
JSON
export ORVEX_TWIN_COMMANDS="$work/commands.jsonl" ORVEX_TWIN_PAGE_CHECKS=1

"$twin" >"$work/stdout" 2>"$work/stderr" &
pid=$!

# Hidden until the reveal: a viewable window before the "shown" line is a fault.
wait_for 120 has_line setup || fail "no setup line"
early=$("$probe" "Orvex Video Converter")
if [[ $early != absent ]] && ! has_line shown; then fail "window visible before the reveal: $early"; fi
wait_for 60 has_line shown || fail "the window was never shown"
delay=$(( $(line_value shown) - $(line_value setup) ))
(( delay >= 300 )) || fail "shown $delay ms after set-up"

probe_window() { window=$("$probe" "Orvex Video Converter"); [[ $window == window* ]]; }
wait_for 30 probe_window || fail "no viewable window titled Orvex Video Converter"
read -r _ _ width height _ icon min <<<"$window"
[[ "$width $height" == "1200 780" ]] || fail "window is ${width}x${height}"
[[ $icon == icon16 ]] || fail "the window has no 16x16 icon"
[[ $min == 1000x650 ]] || fail "minimum size $min"

# The page is drawn: many colours, not a blank view. A stand-in page document draws nothing.
if (( $(stat -c %s "$page") > 1024 )); then
  drawn() { probe_window && (( $(awk '{print $5}' <<<"$window") >= 16 )); }
  wait_for 60 drawn || fail "the window shows a blank view: $window"
else
  echo "note: the page document is a stand-in; the drawing check is skipped"
fi

# The page API in the page: commands answer, errors reject with their text, operations
# outside the grant, new windows and foreign navigation are refused.
wait_for 60 has_line "page done" || fail "the page checks did not finish"
expect_page() { grep -qxF "page $1 $2" "$work/stdout" || fail "page check $1: $(grep "^page $1 " "$work/stdout")"; }
expect_page origin '"orvex://app/index.html"'
expect_page api '["function","function","function"]'
expect_page invoke 'true'
expect_page invoke-error '"string"'
expect_page refused '[false,false,false]'
expect_page events '[["/a"]]'
expect_page assets '[true,true]'
expect_page new-window 'true'
expect_page navigation '"orvex://app/index.html"'
expect_page storage 'null'

# SIGTERM mid-conversion: FFmpeg ends, the two close lines, status 0, no temporary file left.
wait_for 60 has_line "commands done" || fail "the commands did not run"
grep -q '^answer true \[{' "$work/stdout" || fail "the clip was not added"
# The transcoding FFmpeg (the one that reports progress), not a probe.
ffmpeg_child() { ffmpeg_pid=$(pgrep -P "$pid" -f -- '-progress pipe:1' | head -n 1); [[ -n $ffmpeg_pid ]]; }
wait_for 120 ffmpeg_child || fail "no conversion started"
sleep 0.5
end_program
gone() { ! kill -0 "$ffmpeg_pid" 2>/dev/null; }
wait_for 10 gone || fail "FFmpeg $ffmpeg_pid still runs"
closing=$(grep -n 'INFO orvexconverter_lib\] Window closing, cancelling all running jobs\.\.\.$' "$log" | cut -d: -f1)
cancelled=$(grep -n '\[JobManager\] All jobs cancelled and FFmpeg processes killed$' "$log" | cut -d: -f1)
[[ -n $closing && -n $cancelled ]] || fail "close lines missing"
(( closing < cancelled )) || fail "close lines out of order"
leftovers=$(find "$TMPDIR" -maxdepth 1 -name 'orvexconverter_*' | wc -l)
(( leftovers == 0 )) || fail "temporary files left: $(ls "$TMPDIR")"
# The page's local storage outlives the program: a second run reads what the first stored.
mv "$work/stdout" "$work/stdout.first"
ORVEX_TWIN_COMMANDS= "$twin" >"$work/stdout" 2>"$work/stderr" &
pid=$!
wait_for 120 has_line "page done" || fail "the second run's page checks did not finish"
expect_page storage '"kept"'
end_program " (second run)"
echo "1 passed, 0 failed"
