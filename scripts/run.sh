#!/usr/bin/env bash
# Builds the agent (Linux preset) and shows it working, all on this machine:
#   - the reference print server on loopback, serving a demo store dashboard at /default/dashboard
#     (device status, the printer list, "Print a test page", "Print from address", "Print a test
#     receipt") and taking the print agent page's heartbeats;
#   - a private CUPS (the tests' corvanta-private-cups) with a demo printer that writes every PDF it
#     receives into a folder and a demo receipt printer that keeps the raw bytes of each job (only
#     when this machine has no CUPS printers of its own; it needs root, as cupsd does);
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
cmake --build "$build" -j2 --target corvanta corvanta-private-cups
cups_tool="$build/bin/corvanta-private-cups"

mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
pids=()
cups_pid=""
cups_in=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The private CUPS tool stops its scheduler and removes its folder once its input closes.
  if [ -n "$cups_in" ]; then exec {cups_in}>&-; fi
  if [ -n "$cups_pid" ]; then wait "$cups_pid" 2>/dev/null || true; fi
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
elif [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/cupsd ] && [ -x "$cups_tool" ]; then
  # The tests' private scheduler (tests/cups/private_cups_tool.cpp) with two recording raw queues
  # that write into the output folder; it stops the scheduler when its input closes (cleanup, or
  # this script ending in any way).
  mkdir -p "$output/receipts"
  coproc CUPS_TOOL { "$cups_tool" "Corvanta_Demo=recorder:$output" "Corvanta_Receipt=recorder:$output/receipts" 2>"$demo/cupsd.log"; }
  cups_pid=$CUPS_TOOL_PID
  cups_in=${CUPS_TOOL[1]}
  socket=""
  while read -r -t 60 -u "${CUPS_TOOL[0]}" line; do
    case "$line" in
      CUPS_SERVER=*) socket="${line#CUPS_SERVER=}" ;;
      READY) break ;;
    esac
  done
  [ -n "$socket" ] || { echo "The private CUPS did not start:" >&2; cat "$demo/cupsd.log" >&2; exit 1; }
  export CUPS_SERVER="$socket"
  lpadmin -p Corvanta_Demo -D "Corvanta demo printer"
  lpadmin -d Corvanta_Demo
  # "Print a test receipt" and raw print jobs go here; a raw queue passes them on unchanged.
  lpadmin -p Corvanta_Receipt -D "Corvanta demo receipt printer"
  echo "Demo printer Corvanta_Demo (private CUPS at $socket) writes what it prints to: $output (job-{id}.data)"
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
# (Not "${output:-this machine's ...}": bash takes the apostrophe inside that expansion for a quote.)
printed_to="$output"
[ -n "$printed_to" ] || printed_to="this machine's CUPS printers"
# One line once the window is up (xdotool finds the agent's window), so whoever started the demo
# knows where to look.
for _ in $(seq 300); do
  kill -0 "$agent_pid" 2>/dev/null || break
  if ! command -v xdotool >/dev/null || [ -n "$(xdotool search --onlyvisible --pid "$agent_pid" 2>/dev/null)" ]; then
    echo "Corvanta is running: dashboard $dashboard, printer output in $printed_to"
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
