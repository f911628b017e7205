#!/usr/bin/env bash
# Runs a command under a private headless X server, inside a D-Bus session when one can be had, and stops
# both afterwards. Exits 77, which the tests that use it count as skipped, when no display server can be
# started. VELTO_TEST_DISPLAY names a display to use instead (a desktop, for watching the tests).
set -u

# Listing a test program's tests needs no display.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

if [ -n "${VELTO_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$VELTO_TEST_DISPLAY"
  exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: no display server can be started (Xvfb is not installed; scripts/setup.sh installs it)"
  exit 77
fi

dir=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# -displayfd makes the server pick a free display number itself, so parallel tests never race for one.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
display=$(tr -d '[:space:]' <"$dir/display" 2>/dev/null)
if [ -z "$display" ]; then
  echo "skipped: the display server did not start:"
  cat "$dir/xvfb.log"
  exit 77
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@"
else
  "$@"
fi
