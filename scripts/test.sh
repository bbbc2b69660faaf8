#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows targets and runs every test:
# the Linux suite (window tests under a virtual display), the Windows suite under Wine, and the
# browser tests of the agent page. Every suite runs even when an earlier one fails.
set -uo pipefail
cd "$(dirname "$0")/.."
export PATH="$HOME/.dotnet/tools:$PATH" DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
jobs=$(nproc)

scripts/install-deps.sh || exit 1

failed=()
step() { echo; echo "=== $* ==="; }

step "Linux build"
if cmake --preset linux >/dev/null && cmake --build --preset linux -j "$jobs"; then
  step "Linux tests"
  # Window tests need a display; without these two, GTK's accessibility and D-Bus helpers
  # outlive the test processes.
  NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled: \
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset linux -j "$jobs" || failed+=("Linux tests")
else
  failed+=("Linux build")
fi

step "Windows build (MinGW-w64)"
if cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"; then
  step "Windows tests (Wine)"
  ( source scripts/wine-env.sh
    status=0
    ctest --preset windows || status=$?
    "$WINESERVER" -k >/dev/null 2>&1 || true
    exit $status ) || failed+=("Windows tests")
else
  failed+=("Windows build")
fi

step "Browser tests"
scripts/test-browser.sh || failed+=("Browser tests")

echo
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
