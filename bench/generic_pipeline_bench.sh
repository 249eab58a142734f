#!/usr/bin/env bash
# Whole-run benchmark of the generic media pipeline. A 1920x1080 clip with sound (10 s by
# default) is converted to mp4 and to webm by orvex-convert, once without frame work and
# once with a crop and an image watermark, against the equivalent single FFmpeg command
# line: the same encoder and quality arguments (taken from the run's log), with the crop,
# scale and overlay done by FFmpeg's own filters. Prints both wall times and their ratio.
# Targets: <= 1.2 without frame work, <= 1.5 with crop and watermark. Each side runs
# REPEAT times, alternating, and the medians are compared (single runs of a few seconds
# vary by 10% and more on a shared machine).
#
#   bench/generic_pipeline_bench.sh
# Environment: BUILD (build folder, default build), CLIP_SECONDS (default 10),
#              FORMATS (default "mp4 webm"), REPEAT (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
seconds="${CLIP_SECONDS:-10}"
formats="${FORMATS:-mp4 webm}"
repeat="${REPEAT:-3}"
cmake --build "$build" --target orvex-convert >/dev/null
convert="$build/tools/orvex-convert"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The source: H.264 + AAC in Matroska, so that neither output is a plain remux.
src="$tmp/source.mkv"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac "$src"
mark="$tmp/mark.png"
ffmpeg -v error -y -f lavfi -i "color=c=white@0.6:s=200x100,format=rgba" -frames:v 1 "$mark"

crop_settings="{\"crop\":{\"x\":480,\"y\":270,\"width\":960,\"height\":540},\
\"watermark\":{\"image_path\":\"$mark\",\"position\":\"bottom_right\",\"opacity\":1.0,\"scale\":1.0}}"

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'; }
# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs orvex-convert; sets wall and encargs (the encoder's arguments after its inputs).
run_convert() {
  local format="$1" settings="$2" start
  rm -rf "$tmp/out" "$tmp/log"
  start="$(date +%s.%N)"
  "$convert" "$src" "$format" --out "$tmp/out" --log "$tmp/log" --settings "$settings" >/dev/null 2>"$tmp/err" ||
    { cat "$tmp/err" >&2; return 1; }
  wall="$(seconds_since "$start")"
  local log="$tmp/log/orvexconverter.log" line i n
  if grep -q 'Starting FFmpeg transcode: ' "$log"; then
    # One FFmpeg did everything: ffmpeg <input options> -fps_mode passthrough [-vf F]
    # [-af A] <encoder options> OUTPUT.
    line="$(grep 'Starting FFmpeg transcode: ' "$log" | tail -1 | sed 's/.*Starting FFmpeg transcode: //')"
    read -ra words <<<"$line"
    i=0 n=${#words[@]}
    while [ "$i" -lt "$n" ] && [ "${words[$i]}" != "passthrough" ]; do i=$((i + 1)); done
    i=$((i + 1))
    [ "$i" -lt "$n" ] && [ "${words[$i]}" = "-vf" ] && i=$((i + 2))
    [ "$i" -lt "$n" ] && [ "${words[$i]}" = "-af" ] && i=$((i + 2))
  else
    # Raw frames through a pipe: ffmpeg <raw-frame input options> -i pipe:0 [-i WAV]
    # <encoder options> OUTPUT.
    line="$(grep 'Starting FFmpeg: ' "$log" | tail -1 | sed 's/.*Starting FFmpeg: //')"
    read -ra words <<<"$line"
    i=0 n=${#words[@]}
    while [ "$i" -lt "$n" ] && [ "${words[$i]}" != "pipe:0" ]; do i=$((i + 1)); done
    i=$((i + 1))
    [ "$i" -lt "$n" ] && [ "${words[$i]}" = "-i" ] && i=$((i + 2))
  fi
  encargs=("${words[@]:$i:$((n - i - 1))}")
}

# The equivalent single FFmpeg command.
run_baseline() {
  local format="$1" frame_work="$2" start
  local -a filter=()
  if [ "$frame_work" = yes ]; then
    filter=(-i "$mark" -filter_complex
      "[0:v]crop=960:540:480:270,scale=1920:1080[v];[v][1:v]overlay=W-w-10:H-h-10[out]"
      -map "[out]" -map 0:a)
  fi
  start="$(date +%s.%N)"
  ffmpeg -y -loglevel error -i "$src" "${filter[@]}" "${encargs[@]}" "$tmp/base.$format"
  base_wall="$(seconds_since "$start")"
}

printf '%-6s %-22s %10s %10s %7s %7s\n' format case convert_s ffmpeg_s ratio target
for format in $formats; do
  for frame_work in no yes; do
    settings='{}'
    target=1.2
    label="no frame work"
    if [ "$frame_work" = yes ]; then
      settings="$crop_settings"
      target=1.5
      label="crop + image watermark"
    fi
    walls=() base_walls=()
    for ((r = 0; r < repeat; r++)); do
      run_convert "$format" "$settings"
      walls+=("$wall")
      run_baseline "$format" "$frame_work"
      base_walls+=("$base_wall")
    done
    wall="$(median "${walls[@]}")"
    base_wall="$(median "${base_walls[@]}")"
    awk -v f="$format" -v c="$label" -v w="$wall" -v b="$base_wall" -v t="$target" \
      'BEGIN { printf "%-6s %-22s %10.2f %10.2f %7.2f %7s\n", f, c, w, b, w / b, t }'
  done
done
