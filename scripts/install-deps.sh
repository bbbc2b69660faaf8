#!/usr/bin/env bash
# Installs what building and testing Corvanta needs on Debian 12, skipping what is already there.
# Idempotent; needs root (or sudo) for apt.
set -euo pipefail

packages=(
  # Both builds
  cmake ninja-build g++ pkg-config python3 git
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # The log file (spdlog with {fmt}, both header-only, for both builds)
  libspdlog-dev libfmt-dev
  # Windows build and its tests under Wine; installer and icons
  g++-mingw-w64-x86-64-posix wine wine64 nsis zip unzip imagemagick librsvg2-bin
  # Authenticode signing of the Windows files (scripts/sign.sh) and its test's throwaway certificates
  osslsigncode openssl
  # Linux window shell and its tests under a virtual display
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth xdotool x11-utils dbus-x11 fonts-dejavu-core
  # Browser tests of the agent page
  chromium
  # Colour emoji for the window and browser tests, so their screenshots show the pages'
  # icons as users see them rather than empty boxes
  fonts-noto-color-emoji
  # The CUPS print system (libcups, libcurl for downloads, qpdf for page counts) and the private
  # cupsd of its tests
  libcups2-dev libcurl4-openssl-dev libqpdf-dev cups-daemon cups-client
  # The diagnostics bundle's zip file: libarchive on Linux, zlib for the Windows build
  libarchive-dev libz-mingw-w64-dev
  # The Linux package (.deb) and its check: dpkg-shlibdeps names the libraries it needs
  dpkg-dev desktop-file-utils
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js 20+ for the browser tests. Debian 12's own nodejs is 18, so the machine's package sources
# must offer a newer one; say so plainly when they do not.
node_major() { node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if ! command -v node >/dev/null 2>&1 || [ "$(node_major)" -lt 20 ]; then
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm >/dev/null
  if [ "$(node_major)" -lt 20 ]; then
    echo "install-deps: Node.js 20 or later is needed for the browser tests; found $(node --version 2>/dev/null || echo none)" >&2
  fi
fi

# PowerShell 7 as a .NET global tool: it runs the agent's command texts in the tests.
if ! [ -x "$HOME/.dotnet/tools/pwsh" ] && ! command -v pwsh >/dev/null 2>&1; then
  if ! command -v dotnet >/dev/null 2>&1; then
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dotnet-sdk-8.0 >/dev/null || true
  fi
  dotnet tool install --global PowerShell --version 7.6.9 >/dev/null
fi
