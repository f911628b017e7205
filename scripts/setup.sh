#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test Velto.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed only when something is missing; the web interface's npm packages are
# installed only when ui/package-lock.json changed since the last install.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git python3
  nlohmann-json3-dev libcli11-dev libspdlog-dev libfmt-dev
  libsqlite3-dev libsodium-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libasio-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  bash zsh vim less xvfb xauth dbus-x11 webkit2gtk-driver openssl
  libayatana-appindicator3-1 python3-dbusmock python3-gi gir1.2-gtk-3.0
  iproute2 nftables
  # Packaging: the manual page of the relay, and the checks of the installed layout and of the package.
  help2man desktop-file-utils appstream lintian fish
  # The peers the window benchmarks measure Velto beside, and the tools they drive the windows with.
  xterm rxvt-unicode stterm tmux xdotool python3-xlib libepoxy-dev gir1.2-webkit2-4.1
  # The end-to-end tests set and read the X selections with it, and grab the screen with ImageMagick's import.
  xclip imagemagick
  # The C++ formatter whose output scripts/check-format holds the sources to (one version: others differ).
  clang-format-16
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web interface's packages, exactly as ui/package-lock.json lists them. Node.js and npm come with the
# machine (Node 20; Debian's own is too old for the interface's toolchain).
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm is missing: install Node.js 20 or newer with npm" >&2
  exit 1
fi
ui_dir="$(cd "$(dirname "$0")/.." && pwd)/ui"
lock_hash=$(sha256sum "$ui_dir/package-lock.json" | cut -d' ' -f1)
stamp="$ui_dir/node_modules/.velto-lock-sha256"
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_hash" ]; then
  echo "setup: installing the web interface's packages"
  (cd "$ui_dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_hash" >"$stamp"
fi

# The MCP client that coding agents use, for the test of the MCP server. Its
# test skips when these packages are missing, so a machine without npm still
# builds and tests everything else.
mcp_client="$(cd "$(dirname "$0")/.." && pwd)/src/tests/mcp_client"
if command -v npm >/dev/null 2>&1; then
  if [ ! -f "$mcp_client/node_modules/.package-lock.json" ] ||
     [ "$mcp_client/package-lock.json" -nt "$mcp_client/node_modules/.package-lock.json" ]; then
    echo "setup: installing the MCP client for tests"
    (cd "$mcp_client" && npm ci --no-audit --no-fund --loglevel=error)
  fi
else
  echo "setup: npm is missing; the MCP client test will be skipped"
fi
