#!/usr/bin/env bash
# The text-field sampler over AT-SPI, on a session bus of its own: a GTK
# window (its toolkit exporting its widgets) has an entry with "selected"
# selected and focused; the program's sampler answers kind 0 with it. When
# the focus moves to a password entry with its text selected, the answer is
# null: a password is never read.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb "$@"
e2e_setup  # with the session bus
e2e_start_openbox

# The page asks every 300 ms and reports each change of the answer.
cat >"$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  let last;
  invoke('__e2e_report', { phase: 'ready' });
  for (let i = 0; i < 150; i++) {
    let v;
    try { v = await invoke('__test_uia_query', { kind: 0, x: 0, y: 0, maxLen: 4000 }); }
    catch (e) { v = 'error: ' + e; }
    if (v !== last) invoke('__e2e_report', { phase: 'uia', value: v });
    last = v;
    await pause(300);
  }
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30

# Its widgets are exported: started without NO_AT_BRIDGE.
env -u NO_AT_BRIDGE /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/uia_window.py" 2>/dev/null &
uia_pid=$!
E2E_PIDS+=("$uia_pid")
e2e_wait_line "$APP_OUT" '"value":"selected"' 20
e2e_ok "kind 0 answers the focused entry's selection"
kill -USR1 "$uia_pid"  # the focus to the password entry

# After the answer "selected", the next change must be to null.
deadline=$(( $(date +%s) + 15 ))
while :; do
  after=$(sed -n '/"value":"selected"/,$p' "$APP_OUT" | grep -F '"phase":"uia"' | sed -n 2p)
  [ -n "$after" ] && break
  [ "$(date +%s)" -lt "$deadline" ] || e2e_fail "no answer after the focus moved to the password entry"
  sleep 0.2
done
[[ "$after" == *'"value":null'* ]] || e2e_fail "with the password entry focused the answer was: $after"
grep -qF secret "$APP_OUT" && e2e_fail "the password reached the page"
e2e_ok "with the password entry focused the answer is null"
