#!/usr/bin/env bash
# Installs what is missing, builds the dock into build/ and starts it on the
# current X display. With no display it starts a virtual one (Xvfb,
# 1920x1080x24) with the openbox window manager, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_GUI=ON >/dev/null
fi
cmake --build build --target tavixdock -j "$(nproc)"

pids=()
cleanup() {
  local p
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  n=99
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  echo "No X display found: starting a virtual screen (Xvfb :$n, 1920x1080x24) with openbox."
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=("$!")
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=("$!")
  echo "The dock runs on DISPLAY=$DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root dock.png)."
fi

echo "Starting build/tavixdock (Ctrl+C to quit)."
build/tavixdock &
app=$!
pids+=("$app")
rc=0
wait "$app" || rc=$?
exit "$rc"
