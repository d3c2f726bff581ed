#!/usr/bin/env bash
# A wheel notch with the dock running, timed from the XTest press:
#  (a) outside the top band, to the ButtonPress in a test window, against the
#      same notches with no dock running, in one run: p50 within 1.5x, p99
#      within 2x. The sides alternate in short blocks (the dock is started
#      and ended between them): the dock's grab is synchronous, so it cannot
#      simply be stopped for a bare notch, the server would wait for it;
#  (b) in the top band, to the card's window mapped: p95 under 30 ms.
# Usage: bash bench/edge/wheel_latency.sh [BUILD_DIR] [NOTCHES] [CARDS]
# (default build/, 300 notches a side, 40 cards). Without DISPLAY it runs
# itself under xvfb-run. A private PulseAudio with a null sink stands in for
# the sound device. Exit status 0 when both targets are met.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-build}
NOTCHES=${2:-300}
CARDS=${3:-40}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$BUILD_DIR" "$NOTCHES" "$CARDS"
fi
TMP=$(mktemp -d /tmp/tavix-bench-wheel.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
export TAVIX_CONFIG_DIR="$TMP/config" TAVIX_LOCAL_DIR="$TMP/local" XDG_CONFIG_HOME="$TMP/xdg" XDG_DATA_HOME="$TMP/xdg-data"
export XDG_RUNTIME_DIR="$TMP/run" PULSE_RUNTIME_PATH="$TMP/run/pulse" PULSE_STATE_PATH="$TMP/pulse-state"
mkdir -p "$TAVIX_CONFIG_DIR" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm \
  -L "module-native-protocol-unix" -L "module-null-sink sink_name=bench" >"$TMP/pulse.log" 2>&1 &
PIDS+=("$!")
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink bench
pactl set-sink-volume bench 50%

PY="/usr/bin/python3 $ROOT/bench/edge/wheel_latency.py"
BLOCK=${BLOCK:-25}
printf '{"edgeScroll": true}' >"$TAVIX_CONFIG_DIR/prefs.json"
start_dock() {
  : >"$TMP/err"
  "$BUILD_DIR/tavixdock" >"$TMP/out" 2>"$TMP/err" &
  APP=$!
  PIDS+=("$APP")
  for _ in $(seq 150); do grep -q '\[edge\] 边缘滚轮：开' "$TMP/err" && grep -q '中键钩子已装上' "$TMP/err" && break; sleep 0.1; done
  grep -q '中键钩子已装上' "$TMP/err" || { echo "the dock's hook did not start" >&2; tail -n 20 "$TMP/err" >&2; exit 2; }
  sleep 2
}
stop_dock() {
  kill "$APP" 2>/dev/null || true
  wait "$APP" 2>/dev/null || true
}
# A change of load between the phases must hit both sides: they take turns,
# BLOCK notches at a time.
bare="" dock=""
left=$NOTCHES
while [ "$left" -gt 0 ]; do
  n=$(( left < BLOCK ? left : BLOCK ))
  bare="$bare $($PY outside "$n")"
  start_dock
  dock="$dock $($PY outside "$n")"
  left=$(( left - n ))
  if [ "$left" -gt 0 ]; then stop_dock; fi
done
cards=$($PY card "$CARDS")

/usr/bin/python3 - "$bare" "$dock" "$cards" <<'PY'
import sys
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
bare, dock, cards = ([int(x) for x in a.split()] for a in sys.argv[1:])
b50, b99, d50, d99 = pct(bare, 50), pct(bare, 99), pct(dock, 50), pct(dock, 99)
c50, c95, cmax = pct(cards, 50), pct(cards, 95), max(cards)
r50, r99 = d50 / b50, d99 / b99
print(f"outside the band, {len(bare)} notches a side: bare p50 {b50} us p99 {b99} us; "
      f"dock p50 {d50} us p99 {d99} us; ratio p50 {r50:.2f}x p99 {r99:.2f}x (target 1.5x / 2x)")
print(f"in the band to the card mapped, {len(cards)} notches: p50 {c50 / 1000:.1f} ms "
      f"p95 {c95 / 1000:.1f} ms max {cmax / 1000:.1f} ms (target p95 < 30 ms)")
sys.exit(0 if r50 <= 1.5 and r99 <= 2 and c95 < 30000 else 1)
PY
