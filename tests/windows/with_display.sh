#!/bin/sh
# Runs one Windows test program under Wine with a real graphics driver on a virtual display of its
# own: usage: with_display.sh PREFIX PROGRAM [ARGS...]
#
# The suite's Wine prefix uses the null driver when there is no display (scripts/wine-env.sh),
# which shows no window at all, so a test about which windows appear could never fail there. This
# one gets a prefix of its own (PREFIX, made on first use, default driver: X11) and its own
# Xvfb through xvfb-run, whether or not a display exists, and ends that prefix's processes after.
set -eu
if [ -z "${CORVANTA_WITH_DISPLAY:-}" ]; then
  CORVANTA_WITH_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w
fi
status=0
# The program's output goes through a file: a Wine process it starts (the desktop, a console host)
# may outlive it and would hold a pipe open until the prefix ends.
output=$(mktemp)
"$wine" "$@" >"$output" 2>&1 </dev/null || status=$?
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
cat "$output"
rm -f "$output"
exit $status
