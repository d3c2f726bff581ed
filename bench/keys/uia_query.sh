#!/usr/bin/env bash
# The text-field sampler's kind 0 query against a GTK window of 2,000
# widgets, timed by the page around the program's own command (the path the
# search panel waits on), beside a bare libatspi lookup of the same element
# (uia_bare.py). Runs under Xvfb, openbox and a session bus of its own.
# WebKit rounds performance.now() to whole milliseconds, so each sample times
# BATCH queries back to back and counts their mean; the bare side is sampled
# the same way.
# Usage: BUILD_DIR=build bash bench/keys/uia_query.sh [SAMPLES] [BATCH]
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb "$@"
if [ -z "${E2E_INSIDE_DBUS:-}" ]; then
  exec env E2E_INSIDE_DBUS=1 dbus-run-session -- bash "$0" "$@"
fi
N=${1:-100}
B=${2:-10}
e2e_setup
e2e_start_openbox
HERE="$E2E_ROOT/bench/keys"

# The page waits for the window's answer, then times N samples of B queries one after another.
cat >"$E2E_TMP/dock.js" <<JS
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const ask = () => invoke('__test_uia_query', { kind: 0, x: 0, y: 0, maxLen: 4000 });
  invoke('__e2e_report', { phase: 'ready' });
  for (let i = 0; i < 200 && (await ask()) !== 'selected'; i++) await pause(200);
  const ms = [];
  for (let i = 0; i < $N; i++) {
    let bad;
    const t0 = performance.now();
    for (let j = 0; j < $B; j++) {
      const v = await ask();
      if (v !== 'selected') bad = String(v);
    }
    ms.push((performance.now() - t0) / $B);
    if (bad !== undefined) { invoke('__e2e_report', { phase: 'timed-failed', value: bad }); return; }
  }
  // The bridge alone: a cheap command's round trip, for reading the figure above.
  const bridge = [];
  for (let i = 0; i < $N; i++) {
    const t0 = performance.now();
    for (let j = 0; j < $B; j++) await invoke('get_hotkey', {});
    bridge.push((performance.now() - t0) / $B);
  }
  const at = (v, p) => { v = [...v].sort((a, b) => a - b); return Math.round(1000 * v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))]); };
  invoke('__e2e_report', { phase: 'timed', value: JSON.stringify({ p50: at(ms, 0.5), p99: at(ms, 0.99), bridge_p50: at(bridge, 0.5), bridge_p99: at(bridge, 0.99) }) });
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30

env -u NO_AT_BRIDGE /usr/bin/python3 "$HERE/uia_window_2000.py" >"$E2E_TMP/window.out" 2>/dev/null &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/window.out" ready 30
e2e_wait_line "$APP_OUT" '"phase":"timed' 60
line=$(grep -F '"phase":"timed' "$APP_OUT" | head -n 1)
[[ "$line" == *'"phase":"timed"'* ]] || e2e_fail "the program's query: $line"
prog=$(sed -E 's/.*"value":"(.*)"\}.*/\1/; s/\\"/"/g' <<<"$line")
bare=$(/usr/bin/python3 "$HERE/uia_bare.py" "$N" "$B") || e2e_fail "bare lookup: $bare"
echo "program (page -> __test_uia_query kind 0 -> page), us per query, $N samples of $B: $prog"
echo "bare libatspi lookup, us per lookup, $N samples of $B: $bare"
/usr/bin/python3 - "$prog" "$bare" <<'PY'
import json, sys
p, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])
r50, r99 = p['p50'] / b['p50'], p['p99'] / b['p99']
print('ratio: p50 %.2fx, p99 %.2fx (target <= 1.2x); program p99 %.1f ms (target < 300 ms)' % (r50, r99, p['p99'] / 1000))
sys.exit(0 if r50 <= 1.2 and r99 <= 1.2 and p['p99'] < 300000 else 1)
PY
