#!/usr/bin/env bash
# The phone channel's WebSocket in the real program, with python3-websockets
# as the phones (tests/e2e/lib/phone_live.py): phone access on, on a port of
# its own. The welcome's exact bytes; eight phones that said hello, and GET
# /phone/hello still answered within a second twenty times in a row; a ninth
# phone closed with 1013; an item saved from the dock page reaches every
# phone as {"t":"sites"} within a second; one phone leaving lowers the
# others' count.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-180}
E2E_APP_LIMIT=${E2E_APP_LIMIT:-160}
e2e_enter_xvfb_openbox "$@"
e2e_setup
E2E_EXPECT_SECS=60

/usr/bin/python3 -c 'import websockets' 2>/dev/null || e2e_fail "python3-websockets is missing (scripts/install-deps.sh installs it)"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
e2e_write_prefs "{\"phoneEnabled\": true, \"phonePort\": $PORT}"

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(2400);
  await step('ready');
  const at = Date.now();
  try {
    await invoke('save_item', { item: { name: 'Phone push', url: 'https://phone-push.example/' } });
    await report({ step: 'saved', at: at });
  } catch (e) {
    await report({ step: 'save-failed ' + e });
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"
e2e_wait_line "$APP_OUT" '"step":"ready"' 60
e2e_wait_for 30 "the phone server on port $PORT" curl -s -o /dev/null "http://127.0.0.1:$PORT/phone/hello"
e2e_wait_for 10 "phone.json with a token" test -s "$TAVIX_LOCAL_DIR/phone.json"
TOKEN=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$TAVIX_LOCAL_DIR/phone.json")

mkdir -p "$E2E_TMP/phones"
/usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/phone_live.py" "$PORT" "$TOKEN" "$E2E_TMP/phones" >"$E2E_TMP/phones.out" 2>&1 &
PHONES_PID=$!
e2e_wait_detail() { echo; cat "$E2E_TMP/phones.out"; }
e2e_wait_for 60 "eight phones and a refused ninth" test -e "$E2E_TMP/phones/phones-ready"
e2e_go ready
e2e_wait_line "$APP_OUT" '"step":"saved"' 30
AT=$(grep -F '"step":"saved"' "$APP_OUT" | head -n 1 | sed 's/.*"at":\([0-9]*\).*/\1/')
printf '%s' "$AT" >"$E2E_TMP/phones/saved.tmp"
mv "$E2E_TMP/phones/saved.tmp" "$E2E_TMP/phones/saved"
wait "$PHONES_PID" || { cat "$E2E_TMP/phones.out" >&2; e2e_fail "the phones' steps failed"; }
cat "$E2E_TMP/phones.out"
grep -q '^DONE$' "$E2E_TMP/phones.out" || e2e_fail "the phones did not finish"
e2e_ok "welcome bytes, eight phones with GET /phone/hello answered, a ninth closed with 1013, sites pushed after a save, a leave counted"
