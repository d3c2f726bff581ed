#!/usr/bin/env bash
# CPU time of the three key threads that poll while nothing happens
# ("dock-edgehotkey", "dock-longpress", "dock-uia") over 60 s of the real
# program, with an edge chord and the long-press chord switched on.
# Usage: bash bench/keys/idle_threads.sh [BUILD_DIR] [SECONDS]
# Without DISPLAY it runs itself under xvfb-run and a session bus of its own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-build}
SECS=${2:-60}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$BUILD_DIR" "$SECS"
fi
TMP=$(mktemp -d /tmp/tavix-bench-keys.XXXXXX)
trap 'kill "$APP" 2>/dev/null; wait 2>/dev/null; rm -rf "$TMP"' EXIT
export TAVIX_CONFIG_DIR="$TMP/config" TAVIX_LOCAL_DIR="$TMP/local" XDG_CONFIG_HOME="$TMP/xdg" XDG_DATA_HOME="$TMP/xdg-data"
mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"edgeHotkeyLeft": "Ctrl+Alt", "longPressHotkey": "Ctrl+Shift"}' >"$TAVIX_CONFIG_DIR/prefs.json"
"$BUILD_DIR/tavixdock" >"$TMP/out" 2>"$TMP/err" &
APP=$!
sleep 5
ticks() {  # utime + stime of the named threads, in clock ticks
  local sum=0 t
  for t in /proc/"$APP"/task/*; do
    case "$(cat "$t/comm")" in
      dock-edgehotkey|dock-longpress|dock-uia)
        sum=$(( sum + $(awk '{print $14 + $15}' "$t/stat") )) ;;
    esac
  done
  echo "$sum"
}
n=$(for t in /proc/"$APP"/task/*; do cat "$t/comm"; done | grep -cE '^(dock-edgehotkey|dock-longpress|dock-uia)$' || true)
[ "$n" = 3 ] || { echo "expected the three threads, found $n" >&2; cat "$TMP/err" >&2; exit 1; }
a=$(ticks)
sleep "$SECS"
b=$(ticks)
hz=$(getconf CLK_TCK)
pct=$(awk -v d=$((b - a)) -v hz="$hz" -v s="$SECS" 'BEGIN { printf "%.3f", 100 * d / hz / s }')
for t in /proc/"$APP"/task/*; do case "$(cat "$t/comm")" in dock-edgehotkey|dock-longpress|dock-uia) echo "  $(cat "$t/comm"): $(awk '{print $14 + $15}' "$t/stat") ticks since start" ;; esac; done
echo "three idle threads: $((b - a)) ticks in ${SECS}s = ${pct}% of one core (target < 0.5%)"
awk -v p="$pct" 'BEGIN { exit !(p < 0.5) }'
