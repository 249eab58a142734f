#!/usr/bin/env bash
# End to end through the command driver: an SWF and a lavfi clip added, settings changed,
# both converted, outputs checked with ffprobe, list cleared.
#   commands_e2e.sh ORVEX_CMD MAKE_TEST_SWF
set -euo pipefail
cmd=$1
make_swf=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" "$work/in" "$work/out"

"$make_swf" "$work/in/anim.swf"
ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 1.5 -pix_fmt yuv420p -shortest "$work/in/clip.mp4"

# The driver runs each line to its answer; the polling loop reads back get_jobs.
coproc DRIVER { "$cmd"; }
call() {
  printf '%s\n' "$1" >&"${DRIVER[1]}"
  IFS= read -r reply <&"${DRIVER[0]}"
  printf '%s' "$reply"
}
fail() { echo "FAIL: $*" >&2; exit 1; }

settings='{"output_dir":"'"$work/out"'","default_format":"mp4","default_quality":80,"max_concurrent_jobs":2,"ffmpeg_path":null,"recent_files":[],"last_import_dir":null}'
[[ $(call '{"cmd":"save_settings","args":{"settings":'"$settings"'}}') == '{"ok":true,"value":null}' ]] || fail save_settings

added=$(call '{"cmd":"add_files","args":{"paths":["'"$work/in/anim.swf"'","'"$work/in/clip.mp4"'"]}}')
ids=$(printf '%s' "$added" | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["ok"], r; print(" ".join(i["id"] for i in r["value"]))')
set -- $ids
[[ $# -eq 2 ]] || fail "add_files gave $added"
swf_id=$1 clip_id=$2

job_settings='{"output_format":"mp4","quality":70,"alpha_channel":false,"output_dir":"'"$work/out"'"}'
for id in "$swf_id" "$clip_id"; do
  [[ $(call '{"cmd":"update_job_settings","args":{"jobId":"'"$id"'","settings":'"$job_settings"'}}') == '{"ok":true,"value":null}' ]] || fail update
done
[[ $(call '{"cmd":"start_all_jobs"}') == '{"ok":true,"value":null}' ]] || fail start_all_jobs

for _ in $(seq 1 600); do
  jobs=$(call '{"cmd":"get_jobs"}')
  state=$(printf '%s' "$jobs" | /usr/bin/python3 -c 'import json,sys; print(" ".join(j["status"] for j in json.load(sys.stdin)["value"]))')
  [[ $state == "Completed Completed" ]] && break
  [[ $state == *Failed* || $state == *Cancelled* ]] && fail "jobs ended as: $jobs"
  sleep 0.1
done
[[ $state == "Completed Completed" ]] || fail "jobs did not complete: $jobs"

for name in anim clip; do
  out="$work/out/$name.mp4"
  [[ -s $out ]] || fail "missing $out"
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$out")
  [[ $codec == h264 ]] || fail "$out has codec $codec"
done
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/out/anim.mp4")
[[ $frames == 12 ]] || fail "anim.mp4 has $frames frames"

[[ $(call '{"cmd":"clear_all_jobs"}') == '{"ok":true,"value":null}' ]] || fail clear_all_jobs
[[ $(call '{"cmd":"get_jobs"}') == '{"ok":true,"value":[]}' ]] || fail "list not empty"
exec {DRIVER[1]}>&-
wait "$DRIVER_PID"
echo "1 passed, 0 failed"
