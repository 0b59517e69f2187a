#!/usr/bin/env bash
# Runs the program from its built program folder. With a display it opens the window;
# without one it runs under Xvfb, saves a screenshot after a few seconds and stops.
set -euo pipefail
BUILD="${1:?build folder}"
RUN="$BUILD/run"
PROGRAM="$BUILD/dialhome"
SHOT="$BUILD/demo-screenshot.png"
mkdir -p "$RUN"
cd "$RUN"
# A small installation (configuration and logger database) unless one is there.
[ -x "$BUILD/tools/demoinstall" ] && "$BUILD/tools/demoinstall" "$RUN"
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  exec "$PROGRAM"
fi
rm -f "$SHOT"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$0" & pid=$!
  sleep 5
  import -window root "$1" || true
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' "$PROGRAM" "$SHOT"
if [ -f "$SHOT" ]; then
  echo "demo: no display here; the program ran under Xvfb. Screenshot: $SHOT"
else
  echo "demo: the screenshot could not be taken" >&2
  exit 1
fi
