#!/usr/bin/env bash
# Whole-run benchmark of the SWF pipeline. For each movie of the perf corpus, at stage size
# and at 1920x1080: orvex-convert to mp4, against FFmpeg encoding the same number of raw
# RGBA frames of that size alone, with the same arguments (taken from the run's log). Prints
# both wall times and their ratio (target <= 1.15: rendering overlaps encoding), and the
# peak memory of a short and of the whole run (it must not grow with the frame count).
# Two sources of raw frames: a generated test picture (ffmpeg_s, ratio), and the movie's own
# frames (converted at the highest quality and decoded into a file beforehand: same_s,
# same_ratio), whose encoding costs about what the run's does, so that ratio shows
# rendering's share alone. Each side runs REPEAT times, alternating, and the medians are
# compared (single runs of a few seconds vary by 10% and more on a shared machine).
#
#   bench/swf_pipeline_bench.sh [MOVIE.swf ...]
# Environment: BUILD (build folder, default build), CORPUS (default ../shared/corpus/perf),
#              REPEAT (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
corpus="${CORPUS:-$root/../shared/corpus/perf}"
repeat="${REPEAT:-3}"
cmake --build "$build" --target orvex-convert >/dev/null
convert="$build/tools/orvex-convert"

movies=("$@")
if [ "${#movies[@]}" -eq 0 ]; then
  if [ ! -d "$corpus" ]; then echo "no corpus at $corpus" >&2; exit 1; fi
  movies=("$corpus"/*.swf)
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Runs one conversion; sets wall, rss (KiB), frames and ffargs (FFmpeg's arguments).
run_convert() {
  local movie="$1" settings="$2"
  rm -rf "$tmp/out" "$tmp/log"
  /usr/bin/time -f "%e %M" -o "$tmp/time" \
    "$convert" "$movie" mp4 --out "$tmp/out" --log "$tmp/log" --settings "$settings" >/dev/null 2>"$tmp/err" ||
    { cat "$tmp/err" >&2; return 1; }
  read -r wall rss <"$tmp/time"
  frames="$(grep -o 'encoding complete. [0-9]* frames' "$tmp/log/orvexconverter.log" | tail -1 | awk '{print $3}')"
  ffargs="$(grep 'Starting FFmpeg: ' "$tmp/log/orvexconverter.log" | tail -1 | sed 's/.*Starting FFmpeg: //')"
}

# FFmpeg alone: the same command line, fed frames of the same size from a cheap generator
# (base_wall) and the movie's own frames (same_wall, from prepare_frames).
run_baseline() {
  local -a args
  read -ra args <<<"$ffargs"
  local ffmpeg="${args[0]}" size="" rate=""
  for ((i = 1; i < ${#args[@]}; i++)); do
    [ "${args[$i]}" = "-s" ] && size="${args[$((i + 1))]}"
    [ "${args[$i]}" = "-r" ] && [ -z "$rate" ] && rate="${args[$((i + 1))]}"
  done
  # The run's temporary WAV is gone; drop a second input so FFmpeg encodes video alone.
  local -a cmd=()
  for ((i = 1; i < ${#args[@]} - 1; i++)); do
    if [ "${args[$i]}" = "-i" ] && [ "${args[$((i + 1))]}" != "pipe:0" ] && [ "${args[$((i + 1))]}" != "-" ]; then
      i=$((i + 1))
      continue
    fi
    cmd+=("${args[$i]}")
  done
  local start end
  start="$(date +%s.%N)"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v "$frames" -f rawvideo -pix_fmt rgba pipe:1 |
    "$ffmpeg" "${cmd[@]}" -y "$tmp/base.mp4" 2>/dev/null
  end="$(date +%s.%N)"
  base_wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  start="$(date +%s.%N)"
  cat "$tmp/frames.rgba" | "$ffmpeg" "${cmd[@]}" -y "$tmp/same.mp4" 2>/dev/null
  end="$(date +%s.%N)"
  same_wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}

# The movie's own frames, once per movie and size: converted once more at the highest
# quality (few coding artifacts for the timed encode to spend bits on), then decoded into
# a file of raw frames of the run's size. Call after run_convert.
prepare_frames() {
  local movie="$1" settings="$2" size=""
  local -a args
  read -ra args <<<"$ffargs"
  for ((i = 1; i < ${#args[@]}; i++)); do
    [ "${args[$i]}" = "-s" ] && size="${args[$((i + 1))]}"
  done
  local best="${settings%\}}"
  [ "$best" = "{" ] && best='{"quality":100}' || best="$best,\"quality\":100}"
  rm -rf "$tmp/best"
  "$convert" "$movie" mp4 --out "$tmp/best" --settings "$best" >/dev/null 2>&1
  ffmpeg -v error -i "$tmp/best/$(basename "${movie%.*}").mp4" -f rawvideo -pix_fmt rgba -s "$size" -y "$tmp/frames.rgba"
  rm -rf "$tmp/best"
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-22s %-10s %7s %9s %9s %7s %8s %10s %12s %12s\n' movie size frames convert_s ffmpeg_s ratio same_s same_ratio \
  rss_short_MiB rss_full_MiB
for movie in "${movies[@]}"; do
  for size in stage 1920x1080; do
    settings='{}'
    [ "$size" != stage ] && settings='{"width":1920,"height":1080}'
    short="${settings%\}}"
    [ "$short" = "{" ] && short='{"end_frame":100}' || short="$short,\"end_frame\":100}"
    run_convert "$movie" "$short"
    rss_short="$rss"
    walls=() base_walls=() same_walls=()
    for ((r = 0; r < repeat; r++)); do
      run_convert "$movie" "$settings"
      [ "$r" -eq 0 ] && prepare_frames "$movie" "$settings"
      walls+=("$wall")
      run_baseline
      base_walls+=("$base_wall")
      same_walls+=("$same_wall")
    done
    rm -f "$tmp/frames.rgba"
    wall="$(median "${walls[@]}")"
    base_wall="$(median "${base_walls[@]}")"
    same_wall="$(median "${same_walls[@]}")"
    awk -v m="$(basename "$movie")" -v s="$size" -v f="$frames" -v w="$wall" -v b="$base_wall" -v c="$same_wall" \
      -v rs="$rss_short" -v r="$rss" 'BEGIN { printf "%-22s %-10s %7s %9.2f %9.2f %7.2f %8.2f %10.2f %12.1f %12.1f\n",
        m, s, f, w, b, w / b, c, w / c, rs / 1024, r / 1024 }'
  done
done
