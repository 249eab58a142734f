# Shared by the window tests (sourced): running the calling script under a virtual display,
# its work folder, waiting for a condition, and ending the program.

# Starts the calling script again under xvfb-run, unless it already runs there; exit 77
# (skipped) when xvfb-run is missing. Call with the script's arguments: under_virtual_display "$@"
under_virtual_display() {
  if [[ ${ORVEX_IN_XVFB:-} != 1 ]]; then
    command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
    export ORVEX_IN_XVFB=1
    # The display number search starts at a random place: window tests started together by
    # ctest would otherwise race for the same free number.
    exec xvfb-run -a -n $(( 100 + RANDOM % 4000 )) -s "-screen 0 1600x1200x24" "$0" "$@"
  fi
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local deadline=$(( SECONDS + $1 )); shift
  until "$@"; do
    (( SECONDS < deadline )) || return 1
    sleep 0.1
  done
}

# A private work folder in $work (kept, and named, when ORVEX_KEEP_WORK is set) holding the
# program's HOME and TMPDIR and an "in" folder; the program whose id the caller puts in $pid
# is killed on exit.
start_work_folder() {
  work=$(mktemp -d); [[ -n ${ORVEX_KEEP_WORK:-} ]] && echo "work: $work"
  pid=
  trap '[[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null; [[ -n ${ORVEX_KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
  export HOME="$work/home" TMPDIR="$work/tmp"
  unset XDG_CONFIG_HOME XDG_DATA_HOME
  mkdir -p "$HOME" "$TMPDIR" "$work/in"
}

# Ends the program with SIGTERM; fails unless it exits with status 0.
end_program() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=
  (( status == 0 )) || fail "exit status $status after SIGTERM${1:-}"
}
