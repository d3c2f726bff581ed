#!/usr/bin/env bash
# A middle click passed on (ctxMenu on, ctxHoldMs 500: the program's grab
# replays the press) timed from the XTest press to the ButtonPress in a test
# window, against the same clicks with no program running, in one run:
# p50 within 1.5x, p99 within 2x. The sides take turns in blocks (the
# program is started and ended between them): its grab is synchronous, so
# a stopped program would hold the server's wait.
# Usage: bash bench/ctxmenu/middle_latency.sh [BUILD_DIR] [CLICKS]
# (default build/, 100 clicks a side). Without DISPLAY it runs itself under
# xvfb-run. Exit status 0 when the target is met.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-build}
CLICKS=${2:-100}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$BUILD_DIR" "$CLICKS"
fi
TMP=$(mktemp -d /tmp/tavix-bench-middle.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
export TAVIX_CONFIG_DIR="$TMP/config" TAVIX_LOCAL_DIR="$TMP/local" XDG_CONFIG_HOME="$TMP/xdg" XDG_DATA_HOME="$TMP/xdg-data"
mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"ctxMenu": true, "ctxHoldMs": 500}' >"$TAVIX_CONFIG_DIR/prefs.json"

PY="/usr/bin/python3 $ROOT/bench/ctxmenu/middle_latency.py"
BLOCK=${BLOCK:-20}
start_dock() {
  : >"$TMP/err"
  "$BUILD_DIR/tavixdock" >"$TMP/out" 2>"$TMP/err" &
  APP=$!
  PIDS+=("$APP")
  for _ in $(seq 150); do grep -q '\[ctx\] 中键菜单：开' "$TMP/err" && grep -q '中键钩子已装上' "$TMP/err" && break; sleep 0.1; done
  grep -q '中键钩子已装上' "$TMP/err" || { echo "the program's hook did not start" >&2; tail -n 20 "$TMP/err" >&2; exit 2; }
  sleep 2
}
stop_dock() {
  kill "$APP" 2>/dev/null || true
  wait "$APP" 2>/dev/null || true
}
bare="" dock=""
left=$CLICKS
while [ "$left" -gt 0 ]; do
  n=$(( left < BLOCK ? left : BLOCK ))
  bare="$bare $($PY outside "$n")"
  start_dock
  dock="$dock $($PY outside "$n")"
  left=$(( left - n ))
  stop_dock
done

/usr/bin/python3 - "$bare" "$dock" <<'PY'
import sys
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
bare, dock = ([int(x) for x in a.split()] for a in sys.argv[1:])
b50, b99, d50, d99 = pct(bare, 50), pct(bare, 99), pct(dock, 50), pct(dock, 99)
r50, r99 = d50 / b50, d99 / b99
print(f"middle click passed on, {len(bare)} clicks a side: bare p50 {b50} us p99 {b99} us; "
      f"program p50 {d50} us p99 {d99} us; ratio p50 {r50:.2f}x p99 {r99:.2f}x (target 1.5x / 2x)")
sys.exit(0 if r50 <= 1.5 and r99 <= 2 else 1)
PY
