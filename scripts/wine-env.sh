# Sourced by the test script: a private Wine prefix for the Windows tests, warmed up so CTest's
# per-test start-up is fast and free of false time-outs.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wineprefix}"
export WINEDEBUG=-all
# No Mono or Gecko installers, and no debugger dialog when a program crashes.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe=d"
export WINEARCH=win64
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1 || true
  "$WINESERVER" -w
fi
# Without an X display Wine's default driver cannot create a window at all; its null driver can
# (nothing is shown), which the tests that run the program's real window need. The desktop
# process picks its driver when it starts, so the prefix's processes are restarted after the change.
if [ -z "${DISPLAY:-}" ] && ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w
fi
# Keep one wineserver alive for the whole run instead of one per test.
"$WINESERVER" -p >/dev/null 2>&1 || true
"$WINE" wineboot >/dev/null 2>&1 || true
# Start Wine's desktop process now, with nothing inherited, and keep it for the whole run: the
# first program of a test that opens a window would otherwise start it, and it would keep that
# test's output pipes open after the program has ended, so the test would wait for good. The
# desktop process ends when no program uses it any more, so a hidden notepad (the null driver shows
# nothing) stays until the wineserver is ended after the tests.
corvanta_desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
"$WINE" notepad.exe </dev/null >/dev/null 2>&1 &
for _ in $(seq 300); do corvanta_desktop_running && break; sleep 0.1; done
