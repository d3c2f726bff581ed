#!/usr/bin/env bash
# The select menu with a real pointer, in one run (the program on a Xephyr
# nested in an Xvfb, driven from the outer display as the end-to-end tests
# drive it; openbox; the GTK test window of tests/e2e/selectmenu.sh):
#  - release to the stack drawn: p95 under 150 ms (the 25 ms settle
#    included);
#  - left-click latency, outer press to a test window's ButtonPress, with
#    selectMenu on (stack hidden, guide idle) against off, the same program
#    and the same clicks, the sides by turns click by click: p50 within
#    1.1x, p99 within 1.3x;
#  - the thread "dock-select-guide" with the stack shown: under 0.1 % of a
#    core over 60 s.
# Usage: bash bench/selectmenu/pointer.sh [BUILD_DIR] [DRAGS] [CLICKS] [SECONDS]
# (default build/, 60 drags, 200 clicks a side, 60 s). Exit status 0 when
# every target is met.
set -euo pipefail
BUILD_DIR=${1:-${BUILD_DIR:-build}}
DRAGS=${2:-60}
CLICKS=${3:-200}
SECS=${4:-60}
export BUILD_DIR
source "$(dirname "$0")/../../tests/e2e/lib/common.sh"
source "$(dirname "$0")/../../tests/e2e/lib/xephyr.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-1800}
E2E_APP_LIMIT=${E2E_APP_LIMIT:-1790}
e2e_enter_xvfb "$BUILD_DIR" "$DRAGS" "$CLICKS" "$SECS"

dock_up() { [ -n "$(e2e_dock_wid)" ]; }

e2e_setup
e2e_start_xephyr 1280x800
export DISPLAY=$XEPHYR_DISPLAY
e2e_start_openbox
e2e_write_prefs '{"lang": "zh", "selectMenu": true, "selectMenuTimeoutMs": 10000, "agentEnabled": true}'
# The stack's page reports each drawing of its cards with the time of the
# frame after it (epoch milliseconds, the driver's clock too).
cat >"$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('selectmenu.html')) {
  const list = document.getElementById('selcards');
  let had = 0;
  new MutationObserver(() => {
    const n = list.querySelectorAll('.selcard').length;
    if (n && !had) {
      requestAnimationFrame(() => setTimeout(() => {
        invoke('__e2e_report', { phase: 'select-drawn', at: performance.timeOrigin + performance.now() });
      }, 0));
    }
    had = n;
  }).observe(list, { childList: true });
}
JS
export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
echo "invoke('__e2e_report', { phase: 'dock' });" >"$E2E_TMP/dock.js"
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_ERR" "[sel] 划词动作：开" 60
e2e_wait_for 60 "the dock window" dock_up
AJ="$TAVIX_LOCAL_DIR/agent.json"
e2e_wait_for 30 "agent.json" test -s "$AJ"
read -r AGENT_URL AGENT_TOKEN < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["url"], d["token"])' "$AJ")

env -u NO_AT_BRIDGE /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/select_window.py" >"$E2E_TMP/window.out" 2>/dev/null &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/window.out" "box " 30
read -r _ ex ey ew eh < <(grep '^entry ' "$E2E_TMP/window.out" | tail -n 1)
# The program itself (APP_PID is the time limit's process, its parent).
PROGRAM_PID=$(pgrep -P "$APP_PID" -x tavixdock | head -n 1)
[ -n "$PROGRAM_PID" ] || e2e_fail "no tavixdock under $APP_PID"
export XEPHYR_OUTER XEPHYR_DISPLAY XEPHYR_X XEPHYR_Y APP_OUT APP_ERR PROGRAM_PID AGENT_URL AGENT_TOKEN
export DRAG_Y=$((ey + eh / 2)) DRAG_X1=$((ex + 4)) DRAG_X2=$((ex + ew * 3 / 4))

# The floor beside the guide thread: a thread that only waits 20 ms at a time.
IDLE_WAITER="$BUILD_DIR/bench/selectmenu/bench_select_idle_waiter"
[ -x "$IDLE_WAITER" ] && export IDLE_WAITER || echo "no $IDLE_WAITER: the guide's figure comes without its floor" >&2
PY="/usr/bin/python3 $E2E_ROOT/bench/selectmenu/pointer_bench.py"
drawn=$($PY drawn "$DRAGS")
{ read -r on; read -r off; read -r frozen || true; } < <($PY clicks "$CLICKS")
guide=$($PY guide "$SECS")
load=$(cut -d' ' -f1-3 /proc/loadavg)

/usr/bin/python3 - "$drawn" "$on" "$off" "$guide" "$load" "${frozen:-}" <<'PY'
import sys
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
drawn, on, off = ([int(x) for x in a.split()] for a in sys.argv[1:4])
g = sys.argv[4].split()
ticks, hz, secs, ns = g[:4]
load = sys.argv[5]
ok = True
d95 = pct(drawn, 95)
ok &= d95 < 150000
print(f"release to the stack drawn, {len(drawn)} drags: p50 {pct(drawn, 50) / 1000:.1f} ms "
      f"p95 {d95 / 1000:.1f} ms max {max(drawn) / 1000:.1f} ms (target p95 < 150 ms)")
r50, r99 = pct(on, 50) / pct(off, 50), pct(on, 99) / pct(off, 99)
ok &= r50 <= 1.1 and r99 <= 1.3
print(f"left click, {len(on)} a side: on p50 {pct(on, 50)} us p99 {pct(on, 99)} us; "
      f"off p50 {pct(off, 50)} us p99 {pct(off, 99)} us; ratio p50 {r50:.2f}x p99 {r99:.2f}x (target 1.1x / 1.3x)")
print(f"  slowest five: on {sorted(on)[-5:]} us, off {sorted(off)[-5:]} us")
if sys.argv[6].strip():
    fr = [int(x) for x in sys.argv[6].split()]
    print(f"  on with the program stopped for the click: p50 {pct(fr, 50)} us p99 {pct(fr, 99)} us, "
          f"slowest five {sorted(fr)[-5:]} us (not gated)")
share = int(ticks) / int(hz) / float(secs) * 100
ok &= share < 0.1
print(f"guide thread with the stack shown, {float(secs):.0f} s: {ticks} ticks = {share:.3f} % of a core "
      f"(runtime {int(ns) / 1e6:.1f} ms = {int(ns) / 1e9 / float(secs) * 100:.3f} %) (target < 0.1 %)")
if len(g) >= 8:
    wt, whz, ws, wns = g[4:8]
    print(f"  beside it, a thread that only waits 20 ms at a time: {wt} ticks = "
          f"{int(wt) / int(whz) / float(ws) * 100:.3f} % (runtime {int(wns) / 1e6:.1f} ms = "
          f"{int(wns) / 1e9 / float(ws) * 100:.3f} %)")
print(f"load average at the end: {load}")
sys.exit(0 if ok else 1)
PY
