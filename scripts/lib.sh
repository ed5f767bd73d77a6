# Shared by scripts/test.sh and scripts/bench.sh (sourced, not run).

# use_display: makes DISPLAY name a live X server for the window tests.
# A DISPLAY that is already set is used as it is, once checked to answer.
# Otherwise Xvfb starts on a display number it picks and binds itself
# (-displayfd: a number another server holds is never shared), is checked to
# answer there and to be alive, and is stopped on exit.
xvfb_pid=""
stop_xvfb() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}

use_display() {
  if [[ -n "${DISPLAY:-}" ]]; then
    if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
      echo "DISPLAY=$DISPLAY does not answer; unset it to have Xvfb started" >&2
      return 1
    fi
    return 0
  fi
  local number_file number=""
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap stop_xvfb EXIT
  for _ in $(seq 100); do
    number=$(tr -dc 0-9 <"$number_file")
    [[ -n "$number" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  if [[ -z "$number" ]] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  # The number is the one this Xvfb bound; it must answer there and still run.
  if ! xdpyinfo -display ":$number" >/dev/null 2>&1 || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "the Xvfb started here (pid $xvfb_pid) does not answer on :$number" >&2
    return 1
  fi
  export DISPLAY=":$number"
}
