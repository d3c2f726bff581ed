#!/usr/bin/env bash
# The loopback agent API in the real program, every request sent with curl,
# the address and token read from agent.json. Under openbox with the API on:
# OPTIONS needs no token; GET /state takes "Bearer ", "bearer " and
# ?token=; a wrong token, "Bearer" alone, none, and an unknown path without
# a token are refused with 401 and the refusal text. A web site on a
# loopback page made with POST /items shows as a tile in the dock page (the
# page reports its tile names) and lands in items.json, recorded in GET
# /history as the agent's; POST …/open opens its window; POST /undo takes the
# tile away again. A local Python web server answers POST …/start with 202
# at once, shows running and healthy at its address in GET /state within
# seconds (5 s on a quiet machine), and POST …/stop ends its process. PUT /prefs {"iconSize":40} resizes
# the tiles. A client that connects and sends nothing is closed after about
# 20 s, without an answer. `quit` removes agent.json, and a start with the
# API switched off removes one left behind.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
E2E_EXPECT_SECS=20

read -r SITE_PORT PY_PORT < <(e2e_free_port 2)
mkdir -p "$E2E_TMP/site"
printf '<!doctype html><title>loop</title><p>agent loop page</p>' >"$E2E_TMP/site/index.html"
python3 -m http.server "$SITE_PORT" --bind 127.0.0.1 --directory "$E2E_TMP/site" >"$E2E_TMP/site.log" 2>&1 &
E2E_PIDS+=("$!")

e2e_write_prefs '{"agentEnabled": true}'
# The page reports its tile names and tile size whenever either changes, and
# quits when the test says so (e2e_go quit).
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep } = e2ePage(1);
  let was = '';
  for (;;) {
    const names = [...document.querySelectorAll('.tile .label')].map((l) => l.textContent);
    const icon = getComputedStyle(document.documentElement).getPropertyValue('--icon').trim();
    const now = JSON.stringify({ tiles: names, icon });
    if (now !== was) {
      was = now;
      await report({ tiles: names, icon });
    }
    try {
      if ((await invoke('get_sync_meta', {})).status === 'go-quit') {
        await report({ went: 'quit' });
        await invoke('quit', {});
        return;
      }
    } catch (e) {}
    await sleep(100);
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

AJ="$TAVIX_LOCAL_DIR/agent.json"
e2e_wait_for 60 "agent.json" test -s "$AJ"
read -r URL TOKEN < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["url"], d["token"])' "$AJ")
PORT=${URL##*:}

# A client that connects and stays silent, timed in the background.
python3 - "$PORT" >"$E2E_TMP/silent.out" 2>&1 <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
t0 = time.monotonic()
s.settimeout(60)
data = b""
try:
    while True:
        b = s.recv(4096)
        if not b:
            break
        data += b
except OSError:
    pass
print("closed after %.1f s with %d bytes" % (time.monotonic() - t0, len(data)), flush=True)
PY
SILENT_PID=$!
E2E_PIDS+=("$SILENT_PID")

# req <method> <path> [body] [curl args...]: sets CODE and BODY.
req() {
  local method=$1 path=$2 body=${3:-}
  shift $(( $# < 3 ? $# : 3 ))
  CODE=$(curl -s -o "$E2E_TMP/body" -w '%{http_code}' -X "$method" ${body:+--data-binary "$body"} "$@" "$URL$path")
  BODY=$(cat "$E2E_TMP/body")
}
auth=(-H "Authorization: Bearer $TOKEN")
expect() {  # expect <code> <body or "" for any> <what>
  [ "$CODE" = "$1" ] || e2e_fail "$3: status $CODE ($BODY), expected $1"
  [ -z "$2" ] || [ "$BODY" = "$2" ] || e2e_fail "$3: body $BODY, expected $2"
}
refusal='{"error":"缺少或不正确的令牌（Authorization: Bearer <token>，或 ?token=）"}'

req OPTIONS /anything; expect 200 '{"ok":true}' "OPTIONS without a token"
req GET /state "" -H "Authorization: Bearer $TOKEN"; expect 200 "" "Bearer"
req GET /state "" -H "Authorization: bearer $TOKEN"; expect 200 "" "bearer"
req GET "/state?token=$TOKEN"; expect 200 "" "?token="
req GET /state "" -H "Authorization: Bearer 0$TOKEN"; expect 401 "$refusal" "a wrong token"
req GET /state "" -H "Authorization: Bearer"; expect 401 "$refusal" "Bearer alone"
req GET /state; expect 401 "$refusal" "no token"
req GET /no/such/path; expect 401 "$refusal" "an unknown path without a token"
e2e_ok "the token: OPTIONS free, three accepted forms, 401 otherwise"

# A web site on the loopback page.
req POST /items '{"name":"Agent Loop","url":"http://127.0.0.1:'"$SITE_PORT"'/"}' "${auth[@]}"
expect 200 "" "POST /items"
SITE_ID=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$BODY")
e2e_wait_line "$APP_OUT" '"Agent Loop"' 20
grep -qF '"Agent Loop"' "$TAVIX_CONFIG_DIR/items.json" || e2e_fail "items.json lacks the new item"
req GET /history "" "${auth[@]}"; expect 200 "" "GET /history"
python3 -c 'import json,sys; r=json.loads(sys.argv[1])[0]; sys.exit(0 if r["actor"]=="agent" else 1)' "$BODY" ||
  e2e_fail "the newest history row is not the agent's: $BODY"
e2e_ok "POST /items: the tile shows, items.json holds it, the history says agent"

req POST "/items/$SITE_ID/open" "" "${auth[@]}"; expect 202 '{"accepted":true,"id":"'"$SITE_ID"'"}' "open"
site_window() { [ -n "$(xdotool search --onlyvisible --name '^Agent Loop$' 2>/dev/null || true)" ]; }
e2e_wait_for 20 "the item's site window" site_window
e2e_ok "POST …/open opens the site window"

lines_before=$(grep -c '^E2E ' "$E2E_TMP/app.out" || true)
req POST /undo "" "${auth[@]}"; expect 200 "" "undo"
tile_gone() { tail -n +"$((lines_before + 1))" "$E2E_TMP/app.out" | grep '^E2E {"tiles"' | tail -1 | grep -qvF '"Agent Loop"'; }
e2e_wait_for 10 "the tile to go after undo" tile_gone
e2e_ok "POST /undo removes the tile"

# A local service.
req POST /items '{"name":"Py","kind":"local","command":"python3 -u -m http.server '"$PY_PORT"' --bind 127.0.0.1"}' "${auth[@]}"
expect 200 "" "POST /items (local)"
PY_ID=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$BODY")
t0=$(date +%s%N)
req POST "/items/$PY_ID/start" "" "${auth[@]}"; expect 202 '{"accepted":true,"id":"'"$PY_ID"'"}' "start"
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
# Generous: a slow, loaded machine must not fail it; a start that waited for
# the item to come up would take its whole health check.
[ "$ms" -lt 10000 ] || e2e_fail "start took ${ms} ms to answer"
py_up() {
  req GET /state "" "${auth[@]}"
  python3 -c 'import json,sys
s = json.loads(sys.argv[1])["runtime"].get(sys.argv[2], {})
sys.exit(0 if s.get("running") and s.get("healthy") and s.get("url") == "http://127.0.0.1:%s/" % sys.argv[3] else 1)' \
    "$BODY" "$PY_ID" "$PY_PORT"
}
e2e_wait_for 30 "the local item running and healthy" py_up
req POST "/items/$PY_ID/stop" "" "${auth[@]}"; expect 200 '{"ok":true}' "stop"
py_gone() { ! pgrep -f "http.server $PY_PORT --bind" >/dev/null; }
e2e_wait_for 10 "the local item's process to end" py_gone
e2e_ok "a local item: 202 at once, healthy, stopped"

req PUT /prefs '{"iconSize":40}' "${auth[@]}"; expect 200 '{"ok":true}' "PUT /prefs"
e2e_wait_line "$APP_OUT" '"icon":"40px"' 20
e2e_ok "PUT /prefs changes the tiles"

e2e_wait_line "$E2E_TMP/silent.out" "closed after" 40
read -r secs bytes < <(sed -n 's/^closed after \([0-9.]*\) s with \([0-9]*\) bytes$/\1 \2/p' "$E2E_TMP/silent.out")
[ "$bytes" = 0 ] || e2e_fail "the silent client got an answer ($bytes bytes)"
python3 -c 'import sys; sys.exit(0 if 18 <= float(sys.argv[1]) <= 30 else 1)' "$secs" ||
  e2e_fail "the silent client was closed after $secs s, not about 20"
e2e_ok "a silent client is closed after $secs s without an answer"

e2e_go quit
e2e_wait_exit "$APP_PID" 20
[ ! -e "$AJ" ] || e2e_fail "agent.json outlived quit"
e2e_ok "quit removes agent.json"

# Switched off: a file left by a killed program goes at start-up.
e2e_go_clear
e2e_write_prefs '{"agentEnabled": false}'
printf '{"pid":1,"port":1,"startedAt":1,"token":"x","url":"http://127.0.0.1:1","version":"0"}' >"$AJ"
e2e_start_app_script "$E2E_TMP/dock.js"
e2e_wait_for 20 "the left-over agent.json to go" test ! -e "$AJ"
grep -qF '本机控制通道监听' "$E2E_TMP/app.err" && e2e_fail "the API started while switched off"
e2e_go quit
e2e_wait_exit "$APP_PID" 20
e2e_ok "a start with the API off removes a left-over agent.json"
