#!/usr/bin/env bash
# The phone server in the real program, every request sent with curl. With
# phoneEnabled on and phonePort a free port: phone.json holds a token and
# that port; GET /phone/hello with the token answers the service, the
# program's version and the device name, and without it 401; GET
# /phone/sites lists the web sites of items.json but not a hidden one or a
# local item. copy_phone_token from the dock page puts the token on the X
# clipboard (read back with xclip) and, while texts copied by another program
# before and after it become history entries, the token never does.
# set_phone_enabled false closes the port; phone.json stays.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup
E2E_EXPECT_SECS=30

command -v xclip >/dev/null || e2e_fail "xclip is missing (scripts/install-deps.sh installs it)"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
e2e_write_prefs "{\"phoneEnabled\": true, \"phonePort\": $PORT}"
cat >"$TAVIX_CONFIG_DIR/items.json" <<'JSON'
[
  {"id": "s1", "name": "Shown site", "url": "https://shown.example/"},
  {"id": "s2", "name": "Hidden site", "url": "https://hidden.example/", "hidden": true},
  {"id": "l1", "name": "Local", "url": "https://local.example/", "kind": "local", "command": "true"},
  {"id": "s3", "name": "Second site", "url": "https://second.example/"}
]
JSON

# The page copies the token when told, reports the history's texts, and
# switches phone access off when told.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(1200);
  const texts = async () => (await invoke('list_clipboard', {})).map((r) => r.text);
  const waitText = async (t) => {
    for (let i = 0; i < 300; i++) {
      const now = await texts();
      if (now.includes(t)) return now;
      await sleep(100);
    }
    return texts();
  };
  try {
    await step('ready');
    await report({ before: await waitText('before the token') });
    try { await invoke('copy_phone_token', {}); await report({ copy: 'ok' }); }
    catch (e) { await report({ copy: 'failed ' + e }); }
    await step('copied');
    await report({ history: await waitText('after the token') });
    await step('off');
    try { await invoke('set_phone_enabled', { on: false }); await report({ off: 'ok' }); }
    catch (e) { await report({ off: 'failed ' + e }); }
  } catch (e) {
    await report({ step: 'error ' + e });
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

PJ="$TAVIX_LOCAL_DIR/phone.json"
e2e_wait_for 30 "the phone server on port $PORT" curl -s -o /dev/null "http://127.0.0.1:$PORT/phone/hello"
e2e_wait_line "$APP_ERR" "[phone] 手机通道监听 0.0.0.0:$PORT" 10
TOKEN=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$PJ")
STORED=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$PJ")
[[ "$TOKEN" =~ ^[0-9a-f]{64}$ ]] || e2e_fail "phone.json holds no token: $(cat "$PJ")"
[ "$STORED" = "$PORT" ] || e2e_fail "phone.json holds port $STORED, not $PORT"
[ "$(stat -c %a "$PJ")" = 600 ] || e2e_fail "phone.json is mode $(stat -c %a "$PJ")"

code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/phone/hello")
[ "$code" = 401 ] || e2e_fail "hello without the token answered $code"
HELLO=$(curl -sf -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/phone/hello")
VERSION=$(sed -n 's/^project(TavixDock VERSION \([0-9.]*\).*/\1/p' "$E2E_ROOT/CMakeLists.txt")
DEVICE=${COMPUTERNAME:-$(hostname)}
python3 - "$HELLO" "$VERSION" "$DEVICE" <<'PY' || e2e_fail "hello answered $HELLO"
import json, sys
h = json.loads(sys.argv[1])
assert h["service"] == "TavixDock phone API", h
assert h["version"] == sys.argv[2], h
assert h["device"] == sys.argv[3], h
PY
SITES=$(curl -sf "http://127.0.0.1:$PORT/phone/sites?token=$TOKEN")
python3 - "$SITES" <<'PY' || e2e_fail "the sites were $SITES"
import json, sys
s = json.loads(sys.argv[1])
assert [i["id"] for i in s["items"]] == ["s1", "s3"], s
assert s["total"] == 2, s
PY
e2e_ok "phone.json, hello with and without the token, the site list"

printf 'before the token' | xclip -selection clipboard -i
e2e_go ready
e2e_expect '{"before":["before the token"'
e2e_expect '{"copy":"ok"}'
e2e_wait_for 10 "the token on the clipboard" bash -c "[ \"\$(xclip -o -selection clipboard)\" = '$TOKEN' ]"
printf 'after the token' | xclip -selection clipboard -i
e2e_go copied
e2e_expect '{"history":['
grep -F '"history":[' "$APP_OUT" | tail -n 1 | grep -qF 'after the token' || e2e_fail "the later copy is not in the history"
if grep -F '"history":[' "$APP_OUT" | grep -qF "$TOKEN"; then e2e_fail "the token became a history entry"; fi
e2e_ok "copy_phone_token: the token on the clipboard, not in the history"

e2e_go off
e2e_expect '{"off":"ok"}'
e2e_wait_for 10 "the port closed" bash -c "! curl -s -o /dev/null http://127.0.0.1:$PORT/phone/hello"
[ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$PJ")" = "$TOKEN" ] ||
  e2e_fail "phone.json lost its token"
e2e_ok "set_phone_enabled false closes the port"
