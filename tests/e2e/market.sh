#!/usr/bin/env bash
# The extension market and the agent tab against the real program, the
# catalogue served by the tests' product server (three entries). The
# settings window opened on the market view lists them; 添加到停靠栏 puts a
# tile with the entry's name on the dock and an extension item with its
# market slug into items.json, and the button turns to 更新这个图标. POST
# /market/install of that slug through the agent API answers 已更新「…」 and
# one item remains; GET /market answers the catalogue. The agent tab's 安装
# on the claude row writes the four files and the row reads 已装 Skill.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
export HOME="$E2E_TMP/home"
mkdir -p "$HOME/.claude"

# The product server.
PS="$E2E_TMP/product"
mkdir -p "$PS"
cat >"$PS/routes.json" <<'JSON'
{"GET /api/marketplace": {"body": "{\"entries\":[{\"slug\":\"one\",\"name\":\"第一个扩展\",\"summary\":\"一句话\",\"entry\":\"npx -y one-ext\",\"port\":\"3001\",\"tags\":[\"工具\"]},{\"slug\":\"two\",\"name\":\"Two\",\"entry\":\"npx -y two\"},{\"slug\":\"three\",\"name\":\"Three\",\"entry\":\"npx -y three\"}]}"}}
JSON
python3 "$E2E_ROOT/tests/product_server/product_server.py" "$PS" >"$E2E_TMP/product.out" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 20 "the product server's port" test -s "$PS/port"
export TAVIX_PRODUCT_SITE="http://127.0.0.1:$(cat "$PS/port")"

e2e_write_prefs '{"agentEnabled": true, "lang": "zh"}'

# The settings page: the market list, an install, then the agent tab.
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('settings.html')) (async () => {
  const { report, step, until } = e2ePage(2400);
  const $ = (s) => document.querySelector(s);
  const names = await until(() => {
    const b = [...document.querySelectorAll('#mk-list button b')].map((x) => x.textContent);
    return b.length === 3 && b;
  });
  await report({ phase: 'listed', names });
  $('#mk-install').click();
  const note = await until(() => /^已添加到停靠栏/.test($('#mk-note').textContent) && $('#mk-note').textContent);
  const label = await until(() => $('#mk-install').textContent === '更新这个图标' && $('#mk-install').textContent);
  await report({ phase: 'installed', note, label });
  await step('agent');
  document.querySelector('.tab[data-view="agent"]').click();
  const row = await until(() => $('#agent-rows button[data-agent="claude"]'));
  row.click();
  await until(() => $('#agent-install') && !$('#agent-install').disabled);
  $('#agent-install').click();
  const word = await until(() => {
    const w = $('#agent-rows button[data-agent="claude"] .agent-word');
    return w && w.textContent === '已装 Skill' && w.textContent;
  });
  await report({ phase: 'agent-installed', word, note: $('#agent-note') && $('#agent-note').textContent });
})();
JS
# The dock page opens the settings window on the market view, reports its
# tile names whenever they change, and quits when told.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep } = e2ePage(1);
  await invoke('open_settings', { view: 'market' });
  let was = '';
  for (;;) {
    const names = [...document.querySelectorAll('.tile .label')].map((l) => l.textContent);
    const now = JSON.stringify(names);
    if (now !== was) {
      was = now;
      await report({ tiles: names });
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
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app
E2E_EXPECT_SECS=40

e2e_expect '{"phase":"listed","names":["第一个扩展","Two","Three"]}'
reqs=$(grep -c '"/api/marketplace"' "$PS/requests.jsonl" || true)
[ "$reqs" = 1 ] || e2e_fail "the catalogue was asked for $reqs times"
grep -F '"/api/marketplace"' "$PS/requests.jsonl" | grep -qF '"lang=zh"' || e2e_fail "no lang=zh in $(cat "$PS/requests.jsonl")"
e2e_ok "open_settings {view: market} lists the three entries"

e2e_expect '{"phase":"installed","note":"已添加到停靠栏：第一个扩展","label":"更新这个图标"}'
# The dock's own report of its tiles (the reports above name the entry too).
tile_named() { grep -F '"tiles":' "$APP_OUT" | tail -n 1 | grep -qF '第一个扩展'; }
e2e_wait_for 20 "a tile named 第一个扩展 on the dock" tile_named
market_items() {
  python3 -c 'import json,sys; print(sum(1 for i in json.load(open(sys.argv[1])) if i.get("market") == "one" and i.get("kind") == "extension"))' \
    "$TAVIX_CONFIG_DIR/items.json"
}
[ "$(market_items)" = 1 ] || e2e_fail "items.json: $(cat "$TAVIX_CONFIG_DIR/items.json")"
e2e_ok "添加到停靠栏 puts the tile on the dock and the item into items.json; the button reads 更新这个图标"

AJ="$TAVIX_LOCAL_DIR/agent.json"
e2e_wait_for 20 "agent.json" test -s "$AJ"
read -r URL TOKEN < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["url"], d["token"])' "$AJ")
answer=$(curl -sS -X POST -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d '{"slug":"one"}' "$URL/market/install")
[ "$answer" = '{"message":"已更新「第一个扩展」","ok":true}' ] || e2e_fail "POST /market/install: $answer"
[ "$(market_items)" = 1 ] || e2e_fail "two items after the update: $(cat "$TAVIX_CONFIG_DIR/items.json")"
market=$(curl -sS -H "Authorization: Bearer $TOKEN" "$URL/market")
python3 - "$market" <<'PY' || e2e_fail "GET /market: $market"
import json, sys
m = json.loads(sys.argv[1])
assert [e["slug"] for e in m["entries"]] == ["one", "two", "three"], m
assert m["installed"] == ["one"] and m["loaded"] is True and m["error"] == "", m
PY
e2e_ok "POST /market/install answers 已更新「第一个扩展」 with one item left; GET /market answers the catalogue"

e2e_go agent
e2e_expect '{"phase":"agent-installed","word":"已装 Skill"'
for f in SKILL.md dock.py dock.cmd .tavixdock.json; do
  [ -f "$HOME/.claude/skills/tavixdock/$f" ] || e2e_fail "no $f in the skill folder"
done
[ -x "$HOME/.claude/skills/tavixdock/dock.cmd" ] || e2e_fail "dock.cmd is not executable"
e2e_ok "the agent tab's 安装 writes the four files and the claude row reads 已装 Skill"

e2e_go quit
e2e_wait_exit "$APP_PID" 20
