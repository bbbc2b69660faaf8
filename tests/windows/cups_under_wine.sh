#!/usr/bin/env bash
# Runs a Windows test under Wine against a private CUPS: a cupsd of its own (root, a domain socket
# in a fresh folder) with one queue whose backend records each job's bytes, and CUPS_SERVER pointing
# at it, which Wine's winspool passes on to libcups. Wine lists the queue as a printer of its own
# ("CUPS:" port) and hands RAW jobs to it. With --ppd the queue is made from that PPD, and Wine's
# PostScript driver answers DeviceCapabilitiesW from it. The test finds the queue in
# CORVANTA_RAW_PRINTER (also CORVANTA_CAPS_PRINTER) and the recordings in CORVANTA_RAW_RECORDINGS.
#   cups_under_wine.sh WINE [--ppd PPD] TEST_EXE [test arguments...]
set -euo pipefail
wine="$1"
shift
ppd=""
if [ "${1:-}" = "--ppd" ]; then
  ppd="$2"
  shift 2
fi

root="$(mktemp -d /tmp/corvanta-wine-cups-XXXXXX)"
cupsd_pid=""
cleanup() {
  if [ -n "$cupsd_pid" ]; then kill "$cupsd_pid" 2>/dev/null || true; wait "$cupsd_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

chmod 755 "$root"
mkdir -p "$root"/{conf/ppd,conf/ssl,spool/tmp,cache,state,log,bin/backend,out}
ln -s /usr/lib/cups/daemon "$root/bin/daemon"
# A backend owned by root with mode 0700 runs as root and may write into this folder.
cat >"$root/bin/backend/recorder" <<'BACKEND'
#!/bin/sh
[ $# -eq 0 ] && exit 0
dir="${DEVICE_URI#*:}"
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$dir/job-$1.part" && mv "$dir/job-$1.part" "$dir/job-$1.data"
BACKEND
chmod 700 "$root/bin/backend/recorder"
socket="$root/cups.sock"
printf 'Listen %s\nBrowsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\nLogLevel warn\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n' \
  "$socket" >"$root/conf/cupsd.conf"
printf '%s\n' "ServerRoot $root/conf" "ServerBin $root/bin" "RequestRoot $root/spool" \
  "TempDir $root/spool/tmp" "CacheDir $root/cache" "StateDir $root/state" \
  "ErrorLog $root/log/error_log" "AccessLog $root/log/access_log" "PageLog $root/log/page_log" \
  "Printcap $root/conf/printcap" "SystemGroup root" "FileDevice No" >"$root/conf/cups-files.conf"
/usr/sbin/cupsd -f -c "$root/conf/cupsd.conf" -s "$root/conf/cups-files.conf" >"$root/log/cupsd.out" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER="$socket"
for _ in $(seq 300); do [ -S "$socket" ] && lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
# A queue name of its own per run: Wine keeps the printers it has seen in the prefix's registry.
if [ -n "$ppd" ]; then
  queue="CorvantaCaps$$"
  # lpadmin warns that PPD files are deprecated; they are what Wine's driver reads.
  lpadmin -p "$queue" -E -v "recorder:$root/out" -P "$ppd" 2>/dev/null
else
  queue="CorvantaRaw$$"
  lpadmin -p "$queue" -E -v "recorder:$root/out"
fi

# Wine adds the CUPS queues to its printers once per wineserver session, in the first process that
# loads winspool, and the test run keeps one session alive from before this cupsd existed. So the
# test runs in a session of its own: a prefix that shares the run's drive_c and starts from copies
# of its registry, ended with this script.
base="${WINEPREFIX:-$HOME/.wine}"
prefix="$root/prefix"
mkdir -p "$prefix/dosdevices"
cp -p "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$base"/.update-timestamp "$prefix/"
ln -s "$base/drive_c" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
export WINEPREFIX="$prefix"
wineserver="$(dirname "$wine")/wineserver"

export CORVANTA_RAW_PRINTER="$queue" CORVANTA_CAPS_PRINTER="$queue"
export CORVANTA_RAW_RECORDINGS="Z:$root/out"
status=0
"$wine" "$@" || status=$?
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "--- cupsd log ---"; cat "$root/log/cupsd.out" "$root/log/error_log" 2>/dev/null || true
fi
exit "$status"
