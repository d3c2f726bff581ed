#!/usr/bin/env bash
# The dock page's sync client against the test sync peer on loopback: on an
# empty server the dock says "hello" and pushes its items; a "state" with a
# third item lands in items.json and on the dock, and nothing is pushed back;
# a state of a few MB is stored and drawn; a "state" whose items are a text
# changes neither items.json nor the stamps of sync.json and shows the failure.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

# The peer is the page tests' WebSocket server, built on the npm package ws.
(cd "$E2E_ROOT" && node -e "require.resolve('ws')") >/dev/null 2>&1 ||
  e2e_fail "npm package ws missing (run scripts/install-deps.sh)"

PEER_OUT="$E2E_TMP/peer.out"
mkfifo "$E2E_TMP/peer.in"
node "$E2E_ROOT/tests/e2e/lib/sync_peer_run.mjs" k1 <"$E2E_TMP/peer.in" >"$PEER_OUT" 2>&1 &
E2E_PIDS+=("$!")
exec 7>"$E2E_TMP/peer.in"
e2e_wait_line "$PEER_OUT" 'PORT ' 15
PORT=$(sed -n 's/^PORT //p' "$PEER_OUT" | head -n 1)

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "syncKey": "k1", "serverUrl": "http://127.0.0.1:%s/"}' "$PORT" >"$TAVIX_CONFIG_DIR/prefs.json"

# The dock page reports the tile names once the third item is drawn, and the
# count of tiles once the last item of the large state is.
cat >"$E2E_TMP/dock.js" <<'JS'
const tick = setInterval(() => {
  const names = [...document.querySelectorAll('.tile .label')].map((e) => e.textContent);
  if (names.includes('E2E Third')) {
    clearInterval(tick);
    invoke('__e2e_report', { phase: 'tiles', value: JSON.stringify(names) });
  }
}, 100);
const bigTick = setInterval(() => {
  const tiles = document.querySelectorAll('.tile');
  if (tiles.length && tiles[tiles.length - 1].dataset.name === 'E2E Big 3999') {
    clearInterval(bigTick);
    invoke('__e2e_report', { phase: 'big', value: String(tiles.length) });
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

# sync.json's field, or "" (the file is replaced whole, so a read sees one version).
meta() {
  python3 -c 'import json, sys; v = json.load(open(sys.argv[1], encoding="utf-8")).get(sys.argv[2], ""); print(v)' \
    "$TAVIX_CONFIG_DIR/sync.json" "$1" 2>/dev/null || true
}
# e2e_wait_for's condition: sync.json's status and serverRev.
meta_is() { [ "$(meta status)" = "$1" ] && [ "$(meta serverRev)" = "$2" ]; }
e2e_wait_detail() { printf '\n--- sync.json\n'; cat "$TAVIX_CONFIG_DIR/sync.json" 2>/dev/null; }

# A state of a few MB (4000 more items of about 800 characters each).
echo '{"cmd":"state-big","count":4000,"pad":800}' >&7
e2e_wait_line "$PEER_OUT" 'SENT big' 20
e2e_wait_line "$APP_OUT" '"phase":"big"' 120
grep -qF 'E2E Big 3999' "$TAVIX_CONFIG_DIR/items.json" || e2e_fail "the large state is not in items.json"
e2e_wait_for 30 "the large state reported as connected" meta_is connected 3
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the program ended after the large state"
e2e_ok "a state of a few MB is stored ($(wc -c <"$TAVIX_CONFIG_DIR/items.json") bytes of items.json) and drawn"

# Items of the wrong type, with a stamp from the future: refused whole.
cp "$TAVIX_CONFIG_DIR/items.json" "$E2E_TMP/items.before"
stamp_before=$(meta updatedAt)
synced_before=$(meta lastSyncAt)
echo '{"cmd":"send","frame":{"t":"state","rev":4,"peers":["desk"],"have":[],"items":"zzz","icons":{},"blobs":{},"updatedAt":"2099-01-01T00:00:00+00:00"}}' >&7
e2e_wait_line "$PEER_OUT" 'SENT frame' 10
e2e_wait_for 30 "the refusal reported" meta_is error 4
case "$(meta error)" in
  应用服务端数据失败：*) ;;
  *) e2e_fail "the status does not show the failed apply: $(meta error)" ;;
esac
cmp -s "$E2E_TMP/items.before" "$TAVIX_CONFIG_DIR/items.json" || e2e_fail "items.json changed"
[ "$(meta updatedAt)" = "$stamp_before" ] || e2e_fail "sync.json took the refused stamp: $(meta updatedAt)"
[ "$(meta lastSyncAt)" = "$synced_before" ] || e2e_fail "sync.json recorded an exchange: $(meta lastSyncAt)"
e2e_ok "a state whose items are a text leaves items.json and sync.json's stamps alone and shows: $(meta error)"

# The web engine tears down what the large state left in its script heap when
# the program ends; a sanitizer build must get through that too.
kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "the program ends with code 0"
