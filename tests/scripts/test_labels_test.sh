#!/usr/bin/env bash
# scripts/test --labels builds only what those labels' tests need: the earlier label names
# resolve to today's, and the plan of each label's build target (ninja's list of the commands
# it would run, nothing built) holds that label's test binary and none of the window, the
# benchmarks or another label's binaries unless its tests use them.
#   test_labels_test.sh SOURCE_DIR BUILD_DIR NINJA CTEST
# Exit 77 (skipped) when the build is not a Ninja build.
set -euo pipefail
source_dir=$1 build=$2 ninja=$3 ctest=$4
[[ -f $build/build.ninja ]] || { echo "SKIP: not a Ninja build"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Earlier names, as CI and people typed them, against today's labels and targets.
while IFS='|' read -r asked labels targets; do
  plan=$("$source_dir/scripts/test" --labels "$asked" --dry-run)
  [[ $plan == "labels: $labels"$'\n'"targets: $targets" ]] || fail "--labels $asked: $plan"
done <<'TABLE'
records|model platform|orvex_label_model orvex_label_platform
frameops,swf|frames swf|orvex_label_frames orvex_label_swf
jobs,preview|preview service|orvex_label_preview orvex_label_service
movie,movie|movie|orvex_label_movie
TABLE

# Every label of a test has a build target, and nothing else calls itself one.
mapfile -t labels < "$build/test-labels.txt"
for label in movie model platform frames media service preview import commands shell tools scripts; do
  [[ " ${labels[*]} " == *" $label "* ]] || fail "no label $label in $build/test-labels.txt: ${labels[*]}"
done

# The programs linked for a label's target: the output of each link command.
linked() { "$ninja" -C "$build" -t commands "orvex_label_$1" | sed -n 's/.* -o \([^ ]*\) .*/\1/p' | sed '/\.o$/d; s|.*/||' | sort -u; }
# label | must be linked | must not be linked (basename patterns)
while IFS='|' read -r label wanted unwanted; do
  programs=$(linked "$label")
  for p in $wanted; do grep -qx "$p" <<<"$programs" || fail "$label does not build $p: $(echo $programs)"; done
  for p in $unwanted; do ! grep -qx "$p" <<<"$programs" || fail "$label builds $p: $(echo $programs)"; done
done <<'TABLE'
model|orvex_tests_model|orvexconverter orvex-convert orvex-render orvex-cmd orvex_tests_movie swf_parse_bench render_bench
movie|orvex_tests_movie|orvexconverter orvex_tests_model orvex_tests_swf
service|orvex_tests_service orvex_tests_preview orvex-convert|orvexconverter orvex-render
preview|orvex_tests_preview|orvexconverter orvex_tests_service orvex-convert
commands|orvex_tests_commands orvex_tests_import orvex-cmd make_test_swf|orvexconverter orvex_tests_service
render|orvex_tests_render orvex-render|orvexconverter orvex_tests_gpu
tools|orvex-convert|orvexconverter orvex-cmd
TABLE
# A test of a narrower label keeps its folder's label too (ctest -L selects it by either).
if [[ -x $build/tests/orvex_tests_preview ]]; then
  listed() { "$ctest" --test-dir "$build" -N -L "$1" | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
  preview=$(listed '^preview$') service=$(listed '^service$')
  [[ -n $preview ]] || fail "no test has the label preview"
  missing=$(comm -23 <(echo "$preview") <(echo "$service"))
  [[ -z $missing ]] || fail "preview tests without the label service: $missing"
fi
echo ok
