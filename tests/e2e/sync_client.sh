#!/usr/bin/env bash
# The dock page's sync client against the test sync peer on loopback: on an
# empty server the dock says "hello" and pushes its items; a "state" with a
# third item lands in items.json and on the dock, and nothing is pushed back.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

PEER_OUT="$E2E_TMP/peer.out"
mkfifo "$E2E_TMP/peer.in"
node "$E2E_ROOT/tests/e2e/lib/sync_peer_run.mjs" k1 <"$E2E_TMP/peer.in" >"$PEER_OUT" 2>&1 &
E2E_PIDS+=("$!")
exec 7>"$E2E_TMP/peer.in"
e2e_wait_line "$PEER_OUT" 'PORT ' 15
PORT=$(sed -n 's/^PORT //p' "$PEER_OUT" | head -n 1)

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "syncKey": "k1", "serverUrl": "http://127.0.0.1:%s/"}' "$PORT" >"$TAVIX_CONFIG_DIR/prefs.json"

# The dock page reports the tile names once the third item is drawn.
cat >"$E2E_TMP/dock.js" <<'JS'
const tick = setInterval(() => {
  const names = [...document.querySelectorAll('.tile .label')].map((e) => e.textContent);
  if (names.includes('E2E Third')) {
    clearInterval(tick);
    invoke('__e2e_report', { phase: 'tiles', value: JSON.stringify(names) });
  }
}, 100);
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app

e2e_wait_line "$PEER_OUT" '"t":"hello"' 30
grep -F '"t":"hello"' "$PEER_OUT" | grep -qF '"key":"k1"' || e2e_fail "hello without the key: $(grep -F hello "$PEER_OUT")"
e2e_wait_line "$PEER_OUT" '"t":"push"' 20
pushed=$(grep -F '"t":"push"' "$PEER_OUT" | head -n 1)
[ "$(printf '%s' "$pushed" | grep -o '"id":' | wc -l)" -ge 1 ] || e2e_fail "the push carries no items: $pushed"
e2e_ok "on an empty server the dock says hello and pushes its items"

echo '{"cmd":"state-add","id":"e2e-third","name":"E2E Third"}' >&7
e2e_wait_line "$PEER_OUT" 'SENT state' 10
for i in $(seq 100); do
  grep -qF 'E2E Third' "$TAVIX_CONFIG_DIR/items.json" 2>/dev/null && break
  sleep 0.1
done
grep -qF 'E2E Third' "$TAVIX_CONFIG_DIR/items.json" || e2e_fail "the server's third item is not in items.json"
e2e_wait_line "$APP_OUT" '"phase":"tiles"' 15
sleep 2  # an observation, not a wait: no push may follow the applied state
pushes=$(grep -cF '"t":"push"' "$PEER_OUT" || true)
[ "$pushes" = 1 ] || e2e_fail "the applied state was pushed back ($pushes pushes)"
e2e_ok "a state from the server lands in items.json and on the dock, and is not pushed back"
