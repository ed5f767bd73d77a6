#!/usr/bin/env bash
# The Windows build's tests under Wine: the cross build, then the unit tests
# (one Wine process; the console end to end against crm-bridge.exe among
# them), the same day rules under two time zones of Wine's own, and
# crm-win32-check.exe (data folder, resources, file dialogs).
# scripts/test.sh runs this after the Linux suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh

# Wine's file dialogs need a display: the one scripts/test.sh gives, or an
# Xvfb of our own when run alone.
xvfb_pid=""
if [[ -z "${DISPLAY:-}" ]]; then
  export DISPLAY=":$((500 + RANDOM % 400))"
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break; sleep 0.1; done
fi

# A Wine prefix of our own, made once, before any timed test; no Mono or
# Gecko installers, no debug chatter.
export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
cleanup() {
  "$wine_server" -k 2>/dev/null || true
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "Creating the Wine prefix in build/wine-prefix (once)"
  wineboot -i >/dev/null 2>&1
  "$wine_server" -w
fi

ctest --test-dir build/windows --output-on-failure
