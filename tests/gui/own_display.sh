#!/bin/sh
# Runs one window test on an X server of its own, so that window tests can run side by side
# without sharing focus, grabs or the clipboard. Xvfb picks a free display number itself
# (-displayfd), which avoids the race of several test runners probing for one at once.
# Listing the tests needs no display.
for a in "$@"; do
  case "$a" in --gtest_list_tests) exec "$@" ;; esac
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/dh-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
# Finding a free display can take a while on a loaded machine where many servers run: it
# is given a minute (the loop ends as soon as the number is there).
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  if [ $i -gt 1200 ] || ! kill -0 $xpid 2>/dev/null; then
    echo "own_display: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2
    kill $xpid 2>/dev/null; rm -rf "$dir"; exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$dir/display")"
# Timed process tests allow for the time a loaded machine keeps the X server from a core.
DH_X_SERVER_PID=$xpid
export DISPLAY DH_X_SERVER_PID
# A test stopped from outside (ctest's time-out) takes its X server with it.
"$@" &
child=$!
trap 'kill $child 2>/dev/null; kill $xpid 2>/dev/null; rm -rf "$dir"; exit 143' TERM INT HUP
wait $child
rc=$?
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
rm -rf "$dir"
exit $rc
