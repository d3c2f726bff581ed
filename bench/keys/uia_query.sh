#!/usr/bin/env bash
# The text-field sampler's kind 0 query against a GTK window of 2,000
# widgets, timed by the page around the program's own command (the path the
# search panel waits on), beside a bare libatspi lookup of the same element
# (uia_bare.py). Runs under Xvfb, openbox and a session bus of its own.
#
# WebKit rounds performance.now() to whole milliseconds, so each sample times
# BATCH queries back to back and counts their mean; the bare side is sampled
# the same way. The two sides take turns, ROUNDS times, bare first and last,
# so a change of load on the machine falls on both: the window's selection
# is the gate (the page times only while "selected" is selected, the bare
# side reads "some sel" of the same length in between).
# Usage: BUILD_DIR=build bash bench/keys/uia_query.sh [SAMPLES_PER_ROUND] [BATCH] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-180}
e2e_enter_xvfb "$@"
if [ -z "${E2E_INSIDE_DBUS:-}" ]; then
  exec env E2E_INSIDE_DBUS=1 dbus-run-session -- bash "$0" "$@"
fi
N=${1:-25}
B=${2:-10}
R=${3:-8}
e2e_setup
e2e_start_openbox
HERE="$E2E_ROOT/bench/keys"

cat >"$E2E_TMP/dock.js" <<JS
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const ask = () => invoke('__test_uia_query', { kind: 0, x: 0, y: 0, maxLen: 4000 });
  const us = (v) => v.map((x) => Math.round(1000 * x));
  invoke('__e2e_report', { phase: 'ready' });
  // The bridge alone, before the window comes: a cheap command's round trip.
  const bridge = [];
  for (let i = 0; i < $N; i++) {
    const t0 = performance.now();
    for (let j = 0; j < $B; j++) await invoke('get_hotkey', {});
    bridge.push((performance.now() - t0) / $B);
  }
  invoke('__e2e_report', { phase: 'bridge', value: JSON.stringify(us(bridge)) });
  for (let r = 0; r < $R; r++) {
    for (let i = 0; i < 600 && (await ask()) !== 'selected'; i++) await pause(100);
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
    invoke('__e2e_report', { phase: 'timed' + r, value: JSON.stringify(us(ms)) });
    for (let i = 0; i < 600 && (await ask()) === 'selected'; i++) await pause(100);
  }
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"bridge"' 60

env -u NO_AT_BRIDGE /usr/bin/python3 "$HERE/uia_window_2000.py" >"$E2E_TMP/window.out" 2>/dev/null &
WINDOW=$!
E2E_PIDS+=("$WINDOW")
e2e_wait_line "$E2E_TMP/window.out" ready 30

value_of() { grep -F "\"phase\":\"$1\"" "$APP_OUT" | head -n 1 | sed -E 's/.*"value":"(.*)"\}.*/\1/; s/\\"/"/g'; }
bare_runs=()
prog_runs=()
for r in $(seq 0 $((R - 1))); do
  bare_runs+=("$(/usr/bin/python3 "$HERE/uia_bare.py" "$N" "$B" "some sel")") || e2e_fail "bare lookup: ${bare_runs[-1]}"
  kill -USR1 "$WINDOW"
  e2e_wait_line "$APP_OUT" "\"phase\":\"timed" 60
  e2e_wait_line "$APP_OUT" "\"phase\":\"timed$r\"" 60
  grep -qF '"phase":"timed-failed"' "$APP_OUT" && e2e_fail "the program's query: $(grep -F timed-failed "$APP_OUT")"
  prog_runs+=("$(value_of "timed$r")")
  kill -USR2 "$WINDOW"
done
bare_runs+=("$(/usr/bin/python3 "$HERE/uia_bare.py" "$N" "$B" "some sel")") || e2e_fail "bare lookup: ${bare_runs[-1]}"

/usr/bin/python3 - "$N" "$B" "$(value_of bridge)" "${#prog_runs[@]}" "${prog_runs[@]}" "${bare_runs[@]}" <<'PY'
import json, sys
n, b, bridge, rounds = int(sys.argv[1]), int(sys.argv[2]), json.loads(sys.argv[3]), int(sys.argv[4])
prog = [json.loads(v) for v in sys.argv[5:5 + rounds]]
bare = [json.loads(v)['us'] for v in sys.argv[5 + rounds:]]
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]
for r, p in enumerate(prog):
    print('round %d: program p50 %d us; bare before %d, after %d us' % (r, pct(p, .5), pct(bare[r], .5), pct(bare[r + 1], .5)))
P = [x for p in prog for x in p]
Q = [x for q in bare for x in q]
p50, p99, b50, b99 = pct(P, .5), pct(P, .99), pct(Q, .5), pct(Q, .99)
print('bridge alone (get_hotkey), us per call: p50 %d p99 %d' % (pct(bridge, .5), pct(bridge, .99)))
print('program (page -> __test_uia_query kind 0 -> page), us per query, %d samples of %d: p50 %d p99 %d' % (len(P), b, p50, p99))
print('bare libatspi lookup, us per lookup, %d samples of %d: p50 %d p99 %d' % (len(Q), b, b50, b99))
r50, r99 = p50 / b50, p99 / b99
print('ratio: p50 %.2fx, p99 %.2fx (target <= 1.2x); program p99 %.1f ms (target < 300 ms)' % (r50, r99, p99 / 1000))
sys.exit(0 if r50 <= 1.2 and r99 <= 1.2 and p99 < 300000 else 1)
PY
