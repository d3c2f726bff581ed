#!/usr/bin/env bash
# Installs every Debian and npm package the build, the dock and the tests need.
# Idempotent: packages already present are skipped, so a second run costs seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  build-essential cmake ninja-build ccache pkg-config git curl ca-certificates
  clang libclang-rt-14-dev lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxext-dev
  nlohmann-json3-dev libssl-dev libargon2-dev argon2 libicu-dev libpcre2-dev
  libqrencode-dev libpng-dev libjpeg-dev libidn2-dev libstb-dev libdeflate-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  xvfb xauth openbox x11-utils xdotool wmctrl imagemagick python3-xlib
  xserver-xorg-core xserver-xorg-video-dummy
  chromium unicode-data wrk nginx-light python3
  libxcb-xinput-dev libxres-dev xserver-xephyr
  libxtst-dev libx11-xcb-dev libxfixes-dev libatspi2.0-dev at-spi2-core dbus dbus-x11 libpulse-dev
  xclip oathtool libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  libgdk-pixbuf2.0-bin ffmpegthumbnailer ffmpeg openssh-server openssh-client
  libpulse-dev pulseaudio pulseaudio-utils ddcutil mpv mpv-mpris playerctl fonts-wqy-microhei
  fonts-noto-color-emoji locales libglib2.0-bin ibus ibus-gtk3 thunar
  webkit2gtk-driver
  python3-gi fd-find ripgrep
  python3-pytest
  python3-websockets
  plocate
  zbar-tools
  xterm
  libcap2-bin
)
# Node.js may come from elsewhere on the machine (its npm then conflicts with Debian's).
command -v node >/dev/null 2>&1 || DEBS+=(nodejs)
command -v npm >/dev/null 2>&1 || DEBS+=(npm)

missing=()
for p in "${DEBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Page tests: playwright-core drives Debian's Chromium (no browser download).
if [ -f package.json ] && { [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/ws ]; }; then
  echo "[deps] npm install"
  npm install --no-audit --no-fund --silent
fi
