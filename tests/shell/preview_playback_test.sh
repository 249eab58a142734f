#!/usr/bin/env bash
# Preview playback in the desktop program's window, measured on the screen: a 1080p 30 fps
# clip dropped on the window, its preview's Play button pressed with the mouse, and the
# preview's pictures grabbed from the X window for some seconds. Prints the pictures per
# second the user sees, the frames the page showed, and a step and a seek timed in the page.
#   preview_playback_test.sh TWIN PROBE INPUT
# Exit 77 (skipped) when xvfb-run is missing.
set -euo pipefail
twin=$1 probe=$2 input=$3
source "$(dirname "$0")/virtual_display.sh"
under_virtual_display "$@"

seconds=5
title="Orvex Video Converter"
start_work_folder
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output"; cat "$work/stdout" "$work/stderr" 2>/dev/null || true
  exit 1
}
# The result the page gave for step $1 (JSON), once it has.
page_result() { sed -n "s/^page $1 //p" "$work/stdout" | head -n 1; }
has_result() { [[ -n $(page_result "$1") ]]; }
# A number field of a flat JSON object.
field() { sed -n "s/.*\"$2\":\([-0-9.]*\).*/\1/p" <<<"$1"; }

# 10 s of 1080p at 30 fps: 2 s encoded (a keyframe every 2 s), played five times over.
clip="$work/in/full_hd.mp4"
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 2 -c:v libx264 -preset veryfast -g 60 \
  -pix_fmt yuv420p "$work/in/once.mp4"
ffmpeg -v error -stream_loop 4 -i "$work/in/once.mp4" -c copy "$clip"

# The page's steps, run one after another once the page has loaded.
cat > "$work/page_steps" <<STEPS
## dropped
window.__until = async (check, ms) => {
  const end = performance.now() + ms;
  while (!check()) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
};
// The page listens for drops once its start-up has set up its controls.
if (!await window.__until(() => document.getElementById('preview-canvas').dataset.cropBound === '1', 120000))
  return 'the page did not start';
window.__ORVEX_EMIT__('drag-enter', { paths: ["$clip"] });
window.__ORVEX_EMIT__('drag-drop', { paths: ["$clip"] });
const shown = await window.__until(() => app.previewInfo && app.lastPreviewFrame && !app.previewLoading, 180000);
return shown ? { frames: app.previewInfo.total_frames, width: app.lastPreviewFrame.width } : 'no preview';
## timed
const t0 = performance.now();
await app.seekPreview(100);
const seek = performance.now() - t0;
const counter = document.getElementById('frame-info').textContent;
const steps = [];
for (let i = 0; i < 30; i++) {
  const s = performance.now();
  app.updatePreviewFrameDisplay(await app.fetchPreviewFrame('advance_preview_frame'));
  steps.push(performance.now() - s);
}
steps.sort((a, b) => a - b);
// The same picture's raw bytes through the page scheme, for comparison.
const raw = [];
for (let i = 0; i < 10; i++) {
  const s = performance.now();
  await (await fetch(app.lastPreviewFrame.rgba_url, { cache: 'no-store' })).arrayBuffer();
  raw.push(performance.now() - s);
}
raw.sort((a, b) => a - b);
await app.seekPreview(0);
return { seek_ms: Math.round(seek), step_median_ms: Math.round(steps[15]), step_max_ms: Math.round(steps[29]),
         raw_fetch_median_ms: Math.round(raw[5]), counter_after_seek: counter };
## areas
const box = (id) => {
  const b = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
};
window.__shown = 0;
new MutationObserver(() => window.__shown++).observe(document.getElementById('frame-info'),
  { childList: true, characterData: true, subtree: true });
const play = box('btn-play'), canvas = box('preview-canvas');
return { play_x: play.x + (play.w >> 1), play_y: play.y + (play.h >> 1), canvas_x: canvas.x, canvas_y: canvas.y,
         canvas_w: canvas.w, canvas_h: canvas.h, ratio: devicePixelRatio };
## played
if (!await window.__until(() => app.previewPlaying, 60000)) return 'playback did not start';
const first = window.__shown, t0 = performance.now();
await new Promise((r) => setTimeout(r, $seconds * 1000));
return { shown: window.__shown - first, seconds: Math.round(performance.now() - t0) / 1000 };
## paused
const paused = await window.__until(() => !app.previewPlaying, 60000);
const counter = document.getElementById('frame-info').textContent;
await new Promise((r) => setTimeout(r, 500));
// [paused, the counter still]
return [paused, counter === document.getElementById('frame-info').textContent];
STEPS

ORVEX_TWIN_PAGE_SCRIPT="$work/page_steps" "$twin" >"$work/stdout" 2>"$work/stderr" &
pid=$!

wait_for 240 has_result dropped || fail "the clip was never previewed"
dropped=$(page_result dropped)
[[ $(field "$dropped" frames) == 300 && $(field "$dropped" width) == 960 ]] || fail "preview of the clip: $dropped"
wait_for 120 has_result timed || fail "the step and seek were not timed"
timed=$(page_result timed)
[[ $timed == *'"counter_after_seek":"101 / 300"'* ]] || fail "the seek to frame 100 shows $timed"
wait_for 60 has_result areas || fail "the page did not say where the preview is"
areas=$(page_result areas)
[[ $(field "$areas" ratio) == 1 ]] || fail "a device pixel ratio other than 1: $areas"

# Play, pressed with the mouse; the preview's pictures as they reach the screen.
"$input" click "$title" "$(field "$areas" play_x)" "$(field "$areas" play_y)"
watched=$("$probe" --watch "$title" "$(field "$areas" canvas_x)" "$(field "$areas" canvas_y)" \
  "$(field "$areas" canvas_w)" "$(field "$areas" canvas_h)" "$seconds")
wait_for 120 has_result played || fail "the page did not report the playback"
played=$(page_result played)
"$input" click "$title" "$(field "$areas" play_x)" "$(field "$areas" play_y)"
wait_for 120 has_result paused || fail "the page did not report the pause"
[[ $(page_result paused) == '[true,true]' ]] || fail "Pause did not stop playback: $(page_result paused)"

read -r _ pictures _ distinct _ grabs _ took <<<"$watched"
shown=$(field "$played" shown)
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v p="$pictures" -v d="$distinct" -v t="$took" -v s="$shown" -v ps="$(field "$played" seconds)" \
    -v g="$grabs" -v load="$load" -v cores="$(nproc)" -v timed="$timed" 'BEGIN {
  printf "preview playback of a 1080p 30 fps clip in the window: %d different pictures on the screen in %.1f s", p, t
  printf " (%.1f a second; %d distinct, %d grabs); the page showed %d frames in %.1f s (%.1f a second)\n", p / t, d, g, s, ps, s / ps
  printf "timed in the page: %s\n", timed
  printf "machine load while measured: %s on %d cores\n", load, cores
}'
# Generous floors: playback advances and shows many different pictures even on a loaded machine.
(( pictures >= 10 )) || fail "only $pictures different pictures on the screen in $took s"
# Changes alone can be a flicker between a few pictures (a canvas left blank shows a couple);
# the clip's pictures are all different, so many of them must reach the screen.
(( distinct >= 10 )) || fail "only $distinct distinct pictures among $pictures changes on the screen"
(( shown >= 10 )) || fail "the page showed only $shown frames in $seconds s"

end_program
echo "1 passed, 0 failed"
