#!/usr/bin/env bash
# Builds the agent (Linux preset) and shows it working, all on this machine:
#   - the reference print server on loopback, serving a demo store dashboard at /default/dashboard
#     (device status, the printer list, "Print a test page", "Print from address", "Print a test
#     receipt") and taking the print agent page's heartbeats;
#   - a private CUPS with a demo printer that writes every PDF it receives into a folder and a demo
#     receipt printer that keeps the raw bytes of each job (only when this machine has no CUPS
#     printers of its own; it needs root, as cupsd does);
#   - the agent's window on that dashboard, printing through CUPS.
# Without a display the window runs on a virtual one (Xvfb) and a screenshot is written every few
# seconds. Ctrl-C stops everything.
#   CORVANTA_BUILD_DIR   build folder (default build/linux)
#   CORVANTA_DEMO_DIR    where the demo printer's output, the screenshot and the logs go
#                        (default build/demo)
#   CORVANTA_DEMO_PORT   the print server's port (default: a free one)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANTA_BUILD_DIR:-$root/build/linux}"
demo="${CORVANTA_DEMO_DIR:-$root/build/demo}"

cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j2 --target corvanta

mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
pids=()
cups_root=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$cups_root" ]; then rm -rf "$cups_root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# ---- the print server and its demo dashboard ----
port="${CORVANTA_DEMO_PORT:-$(free_port)}"
node "$root/tools/print-server/server.mjs" --port "$port" >"$demo/print-server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/default/dashboard" 2>/dev/null && break
  sleep 0.1
done
dashboard="http://127.0.0.1:$port/default/dashboard"

# ---- the printer ----
output="$demo/printed"
if lpstat -e 2>/dev/null | grep -q .; then
  echo "Using this machine's CUPS printers: $(lpstat -e | tr '\n' ' ')"
  output=""
elif [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/cupsd ]; then
  mkdir -p "$output"
  cups_root="$(mktemp -d /tmp/corvanta-demo-cups-XXXXXX)"
  chmod 755 "$cups_root"
  mkdir -p "$cups_root"/{conf/ppd,conf/ssl,spool/tmp,cache,state,log,bin/backend}
  ln -s /usr/lib/cups/daemon "$cups_root/bin/daemon"
  # The demo printer: keeps each job's document as job-{id}.pdf in the output folder. A backend
  # owned by root with mode 0700 runs as root, so it may write there.
  cat >"$cups_root/bin/backend/corvanta-demo" <<'EOF'
#!/bin/sh
[ $# -eq 0 ] && exit 0
dir="${DEVICE_URI#*:}"
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$dir/job-$1.pdf.part" && mv "$dir/job-$1.pdf.part" "$dir/job-$1.pdf"
EOF
  chmod 700 "$cups_root/bin/backend/corvanta-demo"
  # The demo receipt printer: keeps each raw job's bytes as job-{id}.prn (ESC/POS, ZPL, ...).
  sed 's/job-\$1\.pdf/job-$1.prn/g' "$cups_root/bin/backend/corvanta-demo" >"$cups_root/bin/backend/corvanta-receipt"
  chmod 700 "$cups_root/bin/backend/corvanta-receipt"
  socket="$cups_root/cups.sock"
  printf 'Listen %s\nBrowsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\nLogLevel warn\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n' \
    "$socket" >"$cups_root/conf/cupsd.conf"
  printf '%s\n' "ServerRoot $cups_root/conf" "ServerBin $cups_root/bin" "RequestRoot $cups_root/spool" \
    "TempDir $cups_root/spool/tmp" "CacheDir $cups_root/cache" "StateDir $cups_root/state" \
    "ErrorLog $cups_root/log/error_log" "AccessLog $cups_root/log/access_log" "PageLog $cups_root/log/page_log" \
    "Printcap $cups_root/conf/printcap" "SystemGroup root" "FileDevice No" >"$cups_root/conf/cups-files.conf"
  /usr/sbin/cupsd -f -c "$cups_root/conf/cupsd.conf" -s "$cups_root/conf/cups-files.conf" >"$demo/cupsd.log" 2>&1 &
  pids+=($!)
  export CUPS_SERVER="$socket"
  for _ in $(seq 150); do [ -S "$socket" ] && lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
  # No driver: a raw queue hands the PDF to the backend as it came.
  lpadmin -p Corvanta_Demo -E -v "corvanta-demo:$output" -D "Corvanta demo printer"
  lpadmin -d Corvanta_Demo
  # A second raw queue for "Print a test receipt" and raw print jobs; raw jobs reach it unchanged.
  mkdir -p "$output/receipts"
  lpadmin -p Corvanta_Receipt -E -v "corvanta-receipt:$output/receipts" -D "Corvanta demo receipt printer"
  echo "Demo printer Corvanta_Demo (private CUPS at $socket) writes what it prints to: $output"
  echo "Demo receipt printer Corvanta_Receipt keeps the raw bytes of each job in: $output/receipts"
else
  echo "This machine has no CUPS printers, and the demo printer needs root (cupsd runs as root):"
  echo "the agent will list no printers. Add one with lpadmin, or run this script as root."
  output=""
fi

# ---- the agent ----
agent=("$build/bin/corvanta" --dashboard "$dashboard")
echo "Demo dashboard: $dashboard"
echo "Print agent page: choose \"Print agent\" in the window's menu; its server address is http://127.0.0.1:$port"
if [ -n "${DISPLAY:-}" ]; then
  "${agent[@]}" &
  pids+=($!)
else
  command -v Xvfb >/dev/null || { echo "No DISPLAY and no Xvfb: install xvfb (scripts/install-deps.sh)" >&2; exit 1; }
  display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$demo/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  NO_AT_BRIDGE=1 "${agent[@]}" >"$demo/agent.log" 2>&1 &
  pids+=($!)
  echo "No display: the window runs on a virtual one ($DISPLAY); a screenshot is written every 5 s to $demo/screenshot.png"
fi
[ -n "$output" ] && echo "Printed documents land in: $output"
echo "Ctrl-C stops the agent, the print server and the demo printer."

agent_pid="${pids[-1]}"
# One line once the window is up (xdotool finds the agent's window), so whoever started the demo
# knows where to look.
for _ in $(seq 300); do
  kill -0 "$agent_pid" 2>/dev/null || break
  if ! command -v xdotool >/dev/null || [ -n "$(xdotool search --onlyvisible --pid "$agent_pid" 2>/dev/null)" ]; then
    echo "Corvanta is running: dashboard $dashboard, printer output in ${output:-this machine's CUPS printers}"
    break
  fi
  sleep 0.2
done
while kill -0 "$agent_pid" 2>/dev/null; do
  if [ -n "${display:-}" ]; then
    /usr/bin/import -display "$DISPLAY" -window root "$demo/screenshot.png.part.png" 2>/dev/null &&
      mv "$demo/screenshot.png.part.png" "$demo/screenshot.png"
  fi
  sleep 5
done
wait "$agent_pid" || true
