#!/usr/bin/env bash
# Runs the program on the demonstration site: a fresh installation whose COM1 is a
# simulated modem that puts each dialled number through to its own simulated logger, and
# whose COM2 is a simulated GSM modem holding the day messages of a logger that only
# reports by SMS.
# With a display it opens the window and runs until the window is closed. Without one
# (or with CI set) it runs under Xvfb for a set time, saves a screenshot while a call is
# up, stops the program and lists the archive files, the call error records and the
# event log.
#
#   tools/demo.sh BUILD [--seconds N] [--folder DIR] [--again]
#
# --again runs the program once more on the site as the last run left it (its archives,
# error records and schedule), instead of laying out a fresh one. The site's own paths are
# relative to its folder, and it holds its own copies of the programs that serve the
# loggers' calls (made again from BUILD on --again), so a copy of a site runs too.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Nothing starts unless every program of the run is there and can run: a missing peer
# would only show as calls that go unanswered.
missing() {
  echo "demo: $1 is missing or cannot run." >&2
  echo "demo: $2" >&2
  exit 2
}
BUILD_GIVEN="${1:?build folder}"
shift
# A build folder not made yet (a fresh clone) holds none of the programs: the first is named.
if [ ! -d "$BUILD_GIVEN" ]; then
  first="$(sed -n '/^[^#]/{p;q}' "$HERE/demo/programs")"
  missing "$BUILD_GIVEN/$first" "build it with: ./dev demo (it builds the demonstration's programs in build/release and runs them)"
fi
BUILD="$(cd "$BUILD_GIVEN" && pwd)"
SECONDS_TO_RUN=300
SITE="$BUILD/demo-site"
AGAIN=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_TO_RUN="${2:?}"; shift 2 ;;
    --folder) SITE="${2:?}"; shift 2 ;;
    --again) AGAIN=1; shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$SECONDS_TO_RUN" in ''|*[!0-9]*) echo "demo: --seconds takes a whole number" >&2; exit 2 ;; esac

TOOLS="$BUILD/tools"
PROGRAM="$BUILD/dialhome"
SHOT="$SITE/demo-screenshot.png"

while read -r program; do
  case "$program" in ''|'#'*) continue ;; esac
  [ -f "$BUILD/$program" ] && [ -x "$BUILD/$program" ] ||
    missing "$BUILD/$program" "build it with: cmake --build $BUILD --target demonstration (./dev demo does)"
done <"$HERE/demo/programs"
INTERACTIVE=""
[ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ] && INTERACTIVE=1
if [ -z "$INTERACTIVE" ]; then
  for program in xvfb-run import; do
    command -v "$program" >/dev/null || missing "$program" "install it with: ./dev setup"
  done
fi
# Where the site says which peer serves a call, that program must run as well (a path
# relative to the site, where the modem runs, or one a site of an earlier version names).
check_peer_options() {
  local options="$1" peer
  [ -f "$options" ] || return 0
  while read -r peer; do
    (cd "$SITE" && [ -f "$peer" ] && [ -x "$peer" ]) ||
      missing "$peer" "the site's $options starts it: build it, or lay out a fresh site"
  done < <(sed -n 's/^number-bridge [^=]*=exec:\([^ ]*\).*/\1/p' "$options")
}

# Each run starts from a fresh site unless asked to run again; a folder that holds
# something else is left alone.
if [ -e "$SITE" ] && [ -n "$(ls -A "$SITE" 2>/dev/null)" ] && [ ! -f "$SITE/peers/sim_modem.options" ]; then
  echo "demo: $SITE is not a demonstration site; give an empty or new folder" >&2
  exit 2
fi
if [ -n "$AGAIN" ]; then
  if [ ! -f "$SITE/peers/sim_modem.options" ]; then
    echo "demo: there is no demonstration site in $SITE to run again" >&2
    exit 2
  fi
  SITE="$(cd "$SITE" && pwd)"
  # The site's copies of the programs that serve the loggers' calls are this build's, as
  # the rest of the run is.
  for program in demo sim_logger; do
    cp "$TOOLS/$program" "$SITE/peers/$program.new"
    mv -f "$SITE/peers/$program.new" "$SITE/peers/$program"
  done
else
  rm -rf "$SITE"
  mkdir -p "$SITE"
  SITE="$(cd "$SITE" && pwd)"
  (cd "$SITE" && "$TOOLS/demo" install "$SITE" "$BUILD/run")
fi
check_peer_options "$SITE/peers/sim_modem.options"

# The modem prints the path of its pty first; COM1 of the installation is linked to it.
# Under Xvfb it outlives the timed run by a little at most.
MODEM_LIMIT=0
[ -z "$INTERACTIVE" ] && MODEM_LIMIT=$((SECONDS_TO_RUN + 120))
MODEM_OUT="$SITE/peers/sim_modem.out"
# The modem adds to the trace the last run left (the report reads every run's dials from it):
# what this run's modem writes starts after the bytes already there.
MODEM_TRACE="$SITE/peers/sim_modem.trace"
TRACE_FROM=$(( $(stat -c %s "$MODEM_TRACE" 2>/dev/null || echo 0) + 1 ))
# The modem and the loggers it starts work in the site's folder, as the program does.
(cd "$SITE" && exec "$TOOLS/sim_modem" --script peers/sim_modem.options --max-seconds "$MODEM_LIMIT") >"$MODEM_OUT" 2>&1 &
MODEM_PID=$!
GSM_OUT="$SITE/peers/sim_gsm.out"
(cd "$SITE" && exec "$TOOLS/sim_gsm" --messages peers/sim_gsm.messages --stay --trace peers/sim_gsm.trace \
  --max-seconds "$MODEM_LIMIT") >"$GSM_OUT" 2>&1 &
GSM_PID=$!
cleanup() {
  kill "$MODEM_PID" "$GSM_PID" 2>/dev/null || true
  wait "$MODEM_PID" 2>/dev/null || true
  wait "$GSM_PID" 2>/dev/null || true
}
trap cleanup EXIT
# Each simulated modem prints the path of its pty first; the port is linked to it.
link_port() {
  local out="$1" port="$2" what="$3" pty=""
  for _ in $(seq 100); do
    pty="$(head -n 1 "$out" 2>/dev/null || true)"
    [ -n "$pty" ] && [ -e "$pty" ] && break
    pty=""
    sleep 0.1
  done
  if [ -z "$pty" ]; then
    echo "demo: the $what did not start:" >&2
    cat "$out" >&2
    exit 1
  fi
  mkdir -p "$SITE/devices"
  ln -sfn "$pty" "$SITE/devices/$port"
}
link_port "$MODEM_OUT" com1 "simulated modem"
link_port "$GSM_OUT" com2 "simulated GSM modem"

# The report ends with the run's verdict; its status is the run's.
STATUS=0
report() {
  echo
  (cd "$SITE" && "$TOOLS/demo" report "$SITE") || STATUS=1
}

cd "$SITE"
if [ -n "$INTERACTIVE" ]; then
  echo "demo: the program runs on the demonstration site in $SITE; close its window to end."
  "$PROGRAM" || true
  report
  exit $STATUS
fi

echo "demo: running the program for $SECONDS_TO_RUN s under Xvfb (site $SITE)"
rm -f "$SHOT"
# The screenshot is taken while the first call of this run that the modem puts through
# fetches a logger's samples: the loggers' download request ends in "w", and their records
# follow at once, so the port panel shows the transfer under way (a logger that answers and
# says nothing is never asked, so its call is passed over). Without such a request it is
# taken all the same shortly before the run ends. Only this run's part of the modem's trace
# counts: the lines of a run before would meet the wait at once, before the window is up.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  program="$1"; seconds="$2"; shot="$3"; trace="$4"; from="$5"
  this_run() { tail -c "+$from" "$trace" 2>/dev/null; }
  "$program" & pid=$!
  start=$(date +%s)
  shot_at=$((start + seconds - 5))
  while kill -0 $pid 2>/dev/null; do
    now=$(date +%s)
    [ $((now - start)) -ge "$seconds" ] && break
    if [ ! -f "$shot" ]; then
      if [ $now -ge $shot_at ] || this_run | sed -n "/call bridged/,\$p" | grep -qF "host> w\r"; then
        import -window root "$shot" || true
      fi
      sleep 0.2
    else
      sleep 1
    fi
  done
  [ -f "$shot" ] || import -window root "$shot" || true
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' bash "$PROGRAM" "$SECONDS_TO_RUN" "$SHOT" "$MODEM_TRACE" "$TRACE_FROM"
report
if [ -f "$SHOT" ]; then
  echo
  echo "demo: screenshot $SHOT"
else
  echo "demo: the screenshot could not be taken" >&2
  exit 1
fi
[ "$STATUS" -eq 0 ] || echo "demo: an answering logger was not collected (see the verdict above)" >&2
exit $STATUS
