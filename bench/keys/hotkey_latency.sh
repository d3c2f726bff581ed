#!/usr/bin/env bash
# XTest key press to the hotkey worker receiving the slot, in the real
# program, beside a bare Xlib client grabbing another chord in the same run
# (bench_hotkey_race). The program stamps each press its worker takes when
# TAVIX_BENCH_HOTKEY_STAMP is set.
# Usage: bash bench/keys/hotkey_latency.sh [BUILD_DIR] [PRESSES_PER_SIDE] [RUNS]
# (default 500 presses a side in each of 5 runs; the medians of the runs'
# p50 and p99 are compared, so one stall does not decide the p99).
# Without DISPLAY it runs itself under xvfb-run and a session bus of its own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-build}
ROUNDS=${2:-500}
RUNS=${3:-5}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$BUILD_DIR" "$ROUNDS" "$RUNS"
fi
RACE="$BUILD_DIR/bench/keys/bench_hotkey_race"
[ -x "$RACE" ] || { echo "build bench_hotkey_race first (-DTAVIX_BENCH=ON)" >&2; exit 2; }
TMP=$(mktemp -d /tmp/tavix-bench-hotkey.XXXXXX)
APP=
trap '[ -n "$APP" ] && kill "$APP" 2>/dev/null; wait 2>/dev/null; rm -rf "$TMP"' EXIT
export TAVIX_CONFIG_DIR="$TMP/config" TAVIX_LOCAL_DIR="$TMP/local" XDG_CONFIG_HOME="$TMP/xdg" XDG_DATA_HOME="$TMP/xdg-data"
mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"fileHotkey": "Ctrl+Alt+F"}' >"$TAVIX_CONFIG_DIR/prefs.json"
TAVIX_BENCH_HOTKEY_STAMP=1 "$BUILD_DIR/tavixdock" >"$TMP/out" 2>"$TMP/err" &
APP=$!
# The grab is live once the worker thread exists and the start has run.
for _ in $(seq 100); do
  grep -qx dock-hotkey /proc/"$APP"/task/*/comm 2>/dev/null && break
  sleep 0.1
done
sleep 3
rc=0
"$RACE" "$TMP/err" "$ROUNDS" "$RUNS" || rc=$?
[ "$rc" = 0 ] || { echo "--- program log (tail) ---" >&2; grep -v 'received' "$TMP/err" | tail -n 20 >&2; }
exit "$rc"
