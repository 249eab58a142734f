# Shared by the window tests (sourced): running the calling script under a virtual display,
# and waiting for a condition.

# Starts the calling script again under xvfb-run, unless it already runs there; exit 77
# (skipped) when xvfb-run is missing. Call with the script's arguments: under_virtual_display "$@"
under_virtual_display() {
  if [[ ${ORVEX_IN_XVFB:-} != 1 ]]; then
    command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
    export ORVEX_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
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
