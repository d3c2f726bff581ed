#!/usr/bin/env bash
# Pairing a phone with the real program: phone access on, a private
# PulseAudio with a null sink as the default, python3-websockets as the phone
# (tests/e2e/lib/phone_pair.py). After its hello the strip shows 1 and the
# phone tab lists its model; a volume change made with pactl reaches it
# within 1.5 s, and its volume routes set the level and the mute; with the
# sound server stopped GET /phone/volume says not available and one
# "[volume]" line is written, restarted it is available again within 12 s.
# set_phone_host 10.0.0.9 and open_settings {view: "phone"}: the code on the
# screen decodes with zbarimg to the pairing URI with phone.json's token;
# 重置配对 pressed twice closes the phone, the old token gets 401 and the
# code decodes to the new token.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-180}
E2E_APP_LIMIT=${E2E_APP_LIMIT:-160}
e2e_enter_xvfb_openbox "$@"
e2e_setup
E2E_EXPECT_SECS=60

/usr/bin/python3 -c 'import websockets' 2>/dev/null || e2e_fail "python3-websockets is missing (scripts/install-deps.sh installs it)"
command -v zbarimg >/dev/null || e2e_fail "zbarimg is missing (zbar-tools; scripts/install-deps.sh installs it)"

# A sound server of our own, in the test's folder.
e2e_start_pulse

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
e2e_write_prefs "{\"lang\": \"zh\", \"phoneEnabled\": true, \"phonePort\": $PORT}"

# The dock page: the count of phones once one said hello, then the code
# pointed at 10.0.0.9 and the settings window opened on the phone tab.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, step, until } = e2ePage(2400);
  await step('ready');
  const n = await until(() => { const e = document.getElementById('phones'); return e && !e.hidden && document.getElementById('phones-n').textContent; });
  await report({ step: 'strip', count: n });
  await invoke('set_phone_host', { host: '10.0.0.9' });
  await invoke('open_settings', { view: 'phone' });
  await report({ step: 'settings-open' });
})();
JS
# The settings page: the phone listed, the code drawn, then (when let go)
# 重置配对 pressed twice and the new code drawn.
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('settings.html')) (async () => {
  const { report, step, until } = e2ePage(2400);
  const $ = (id) => document.getElementById(id);
  const drawn = (prefix) => until(() => !$('ph-qr').hidden && $('ph-qr').width > 0 && $('ph-qr-note').textContent.startsWith(prefix) && $('ph-qr-note').textContent);
  const listed = await until(() => $('ph-clients') && $('ph-clients').textContent.includes('E2E 配对手机') && $('ph-clients').textContent);
  await report({ step: 'listed', text: listed });
  const first = await drawn('tavixdock://pair?host=10.0.0.9&');
  await step('qr1', { text: first });
  $('ph-reset').click();
  $('ph-reset').click();
  const note = await until(() => $('ph-reset-note').textContent === '已换新令牌，旧的都作废了。');
  const second = await drawn('tavixdock://pair?host=10.0.0.9&');
  await step('qr2', { note: !!note, text: second === first ? 'unchanged' : second });
})();
JS
export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app_script "$E2E_TMP/dock.js"
e2e_wait_line "$APP_OUT" '"step":"ready"' 60
e2e_wait_for 30 "the phone server on port $PORT" curl -s -o /dev/null "http://127.0.0.1:$PORT/phone/hello"
e2e_wait_for 10 "phone.json with a token" test -s "$TAVIX_LOCAL_DIR/phone.json"
json_field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }
TOKEN=$(json_field "$TAVIX_LOCAL_DIR/phone.json" token)
volume_json() { curl -s -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/phone/volume"; }

# The phone: hello, then the volume steps.
mkdir -p "$E2E_TMP/phone"
/usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/phone_pair.py" "$PORT" "$TOKEN" "$E2E_TMP/phone" >"$E2E_TMP/phone.out" 2>&1 &
PHONE_PID=$!
E2E_PIDS+=("$PHONE_PID")
e2e_wait_detail() { echo; cat "$E2E_TMP/phone.out"; }
e2e_wait_for 30 "the phone's hello" test -e "$E2E_TMP/phone/hello"
e2e_go ready
e2e_wait_line "$APP_OUT" '"step":"strip","count":"1"' 30
e2e_ok "after the phone's hello the strip shows 1"
e2e_wait_for 30 "the phone's volume steps" test -e "$E2E_TMP/phone/volume-done"
cat "$E2E_TMP/phone.out"
e2e_ok "pactl's 35 % pushed within 1.5 s; the phone set 60 % and muted the sink"

# The sound server goes away and comes back.
before=$(e2e_count_lines "$APP_ERR" "[volume]")
kill "$PULSE_PID"
wait "$PULSE_PID" 2>/dev/null || true
e2e_wait_detail() { echo " (GET /phone/volume: $(volume_json))"; }
e2e_wait_for 10 "GET /phone/volume to say not available" eval '[[ "$(volume_json)" == *"\"available\":false"* ]]'
e2e_wait_for 10 "a [volume] line" eval '[ "$(e2e_count_lines "$APP_ERR" "[volume]")" -gt "$before" ]'
e2e_start_pulse
e2e_wait_for 12 "GET /phone/volume to say available again" eval '[[ "$(volume_json)" == *"\"available\":true"* ]]'
unset -f e2e_wait_detail
lines=$(( $(e2e_count_lines "$APP_ERR" "[volume]") - before ))
[ "$lines" = 1 ] || e2e_fail "the sound server's absence wrote $lines [volume] lines: $(grep -F '[volume]' "$APP_ERR" | tail -n 5)"
e2e_ok "the sound server stopped: not available and one [volume] line; restarted: available within 12 s"

# The code on the screen.
e2e_wait_line "$APP_OUT" '"step":"listed"' 30
e2e_ok "the phone tab lists the phone's model"
e2e_wait_line "$APP_OUT" '"step":"qr1"' 30
settings_wid() { xdotool search --onlyvisible --name '^设置$' 2>/dev/null | head -n 1; }
decode() {  # <shot name>: the text of the code in the settings window
  local wid
  wid=$(settings_wid)
  [ -n "$wid" ] || return 1
  import -window "$wid" "$E2E_TMP/$1.png" 2>/dev/null || return 1
  zbarimg --raw -q -Sdisable -Sqrcode.enable "$E2E_TMP/$1.png" 2>/dev/null
}
uri_prefix() { echo "tavixdock://pair?host=10.0.0.9&port=$1&token=$2&name="; }
want=$(uri_prefix "$PORT" "$TOKEN")
code_is() { local got; got=$(decode "$1") && [[ "$got" == "$2"* && "$got" == *"&server="* ]]; }
e2e_wait_detail() { echo " (decoded: '$(decode shot-detail || true)')"; }
e2e_wait_for 20 "the code to decode to $want…" code_is shot1 "$want"
e2e_ok "the phone tab's code decodes to $(decode shot1)"

e2e_go qr1
e2e_wait_line "$APP_OUT" '"step":"qr2"' 30
grep -F '"step":"qr2"' "$APP_OUT" | grep -q '"note":true' || e2e_fail "the reset's note did not say the token was renewed"
NEW=$(json_field "$TAVIX_LOCAL_DIR/phone.json" token)
NEW_PORT=$(json_field "$TAVIX_LOCAL_DIR/phone.json" port)
[ "$NEW" != "$TOKEN" ] || e2e_fail "the reset kept the token"
e2e_wait_for 10 "the listener back on port $NEW_PORT" curl -s -o /dev/null "http://127.0.0.1:$NEW_PORT/phone/hello"
old_status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$NEW_PORT/phone/hello")
[ "$old_status" = 401 ] || e2e_fail "the old token got $old_status, not 401"
new_status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $NEW" "http://127.0.0.1:$NEW_PORT/phone/hello")
[ "$new_status" = 200 ] || e2e_fail "the new token got $new_status, not 200"
e2e_wait_for 10 "the connected phone closed" test -e "$E2E_TMP/phone/closed"
want=$(uri_prefix "$NEW_PORT" "$NEW")
e2e_wait_for 20 "the code to decode to $want…" code_is shot2 "$want"
unset -f e2e_wait_detail
e2e_ok "重置配对 twice: the phone closed, the old token gets 401, the code decodes to the new token"
