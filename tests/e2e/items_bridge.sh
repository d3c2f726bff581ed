#!/usr/bin/env bash
# The item commands from the dock page of the real program: list_items (the
# two seeds on a fresh install), save_item, reorder_items, set_item_hidden,
# delete_item and undo, with items.json checked on disk after each step, and
# the rejections the page sees for a bad item, a short order and an empty
# history. The page waits after each step until the test has looked at the
# file: the test then writes a status into sync.json, which get_sync_meta
# reads afresh on every call.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb "$@"
e2e_setup

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  // Each step waits until the test has checked items.json.
  const { report, sleep, step } = e2ePage(400);
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const ids = async () => (await invoke('list_items', {})).map((i) => i.id);
  try {
    await step('list', { ids: await ids() });
    await step('save', { r: await settle(invoke('save_item', { item: { id: '', name: 'E2E', url: ' e2e.example ' } })), ids: await ids() });
    const all = await ids();
    const created = all[2];
    await step('reorder', { r: await settle(invoke('reorder_items', { ids: [created, all[0], all[1]] })), ids: await ids() });
    await step('hide', { r: await settle(invoke('set_item_hidden', { id: created, hidden: true })) });
    await step('delete', { r: await settle(invoke('delete_item', { id: 'seed-github' })), ids: await ids() });
    await step('undo', { r: await settle(invoke('undo', {})), ids: await ids() });
    const hist = await invoke('get_history', {});
    await step('refusals', {
      noName: await settle(invoke('save_item', { item: { url: 'x.com' } })),
      noHost: await settle(invoke('save_item', { item: { name: 'R', kind: 'remote', command: 'ls' } })),
      short: await settle(invoke('reorder_items', { ids: [created] })),
      unknown: await settle(invoke('set_item_hidden', { id: 'nope', hidden: true })),
      history: hist.map((h) => h.label + '/' + h.actor),
    });
    for (let i = 0; i < 3; i++) await invoke('undo', {});
    await step('drained', { r: await settle(invoke('undo', {})), ids: await ids() });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
cfg="$TAVIX_CONFIG_DIR"
# The texts below are the Chinese ones: fix the language instead of
# following the machine's locale.
e2e_write_prefs '{"lang":"zh"}'
e2e_start_app_script "$E2E_TMP/dock.js"

# items.json as "id:name:url:hidden" lines, in file order.
items() { python3 -c 'import json,sys; [print("%s:%s:%s:%s" % (i["id"], i["name"], i["url"], i["hidden"])) for i in json.load(open(sys.argv[1]))]' "$cfg/items.json"; }

e2e_expect '{"step":"list","ids":["seed-github","seed-google"]}'
[ "$(items)" = $'seed-github:GitHub:https://github.com/:False\nseed-google:Google:https://www.google.com/:False' ] \
  || e2e_fail "seeds not on disk: $(items)"
e2e_ok "list_items on a fresh install gives the two seeds, written to items.json"
e2e_go list

e2e_expect '{"step":"save","r":{"ok":null},"ids":["seed-github","seed-google","'
new=$(items | sed -n 3p)
case "$new" in *:E2E:https://e2e.example/:False) ;; *) e2e_fail "saved item not on disk: $(items)" ;; esac
id=${new%%:*}
[ ${#id} -ge 19 ] || e2e_fail "new id is not a clock id: $id"
e2e_ok "save_item appends the item normalised, with a fresh id"
e2e_go save

e2e_expect "{\"step\":\"reorder\",\"r\":{\"ok\":null},\"ids\":[\"$id\",\"seed-github\",\"seed-google\"]}"
[ "$(items | cut -d: -f1 | paste -sd,)" = "$id,seed-github,seed-google" ] || e2e_fail "order not on disk: $(items)"
e2e_ok "reorder_items writes the new order"
e2e_go reorder

e2e_expect '{"step":"hide","r":{"ok":null}}'
items | grep "^$id:E2E:https://e2e.example/:True$" >/dev/null || e2e_fail "hidden flag not on disk: $(items)"
e2e_ok "set_item_hidden writes the flag"
e2e_go hide

e2e_expect "{\"step\":\"delete\",\"r\":{\"ok\":null},\"ids\":[\"$id\",\"seed-google\"]}"
[ "$(items | cut -d: -f1 | paste -sd,)" = "$id,seed-google" ] || e2e_fail "delete not on disk: $(items)"
e2e_ok "delete_item removes the item from items.json"
e2e_go delete

e2e_expect "{\"step\":\"undo\",\"r\":{\"ok\":\"已撤销：删除「GitHub」\"},\"ids\":[\"$id\",\"seed-github\",\"seed-google\"]}"
[ "$(items | cut -d: -f1 | paste -sd,)" = "$id,seed-github,seed-google" ] || e2e_fail "undo not on disk: $(items)"
e2e_ok "undo brings the deleted item back at its place"
e2e_go undo

e2e_expect '{"step":"refusals","noName":{"err":"invalid args `item` for command `save_item`: missing field `name`"},"noHost":{"err":"远程运行需要填写 SSH 主机"},"short":{"err":"order length 1 != item count 3"},"unknown":{"err":"没有这个图标：nope"},"history":["隐藏「E2E」/user","调整图标顺序/user","新建「E2E」/user"]}'
[ "$(items | wc -l)" = 3 ] || e2e_fail "a refused edit changed items.json"
e2e_ok "refused edits reject with their texts and leave items.json alone; get_history lists newest first"
e2e_go refusals

e2e_expect '{"step":"drained","r":{"err":"没有可以撤销的修改"},"ids":["seed-github","seed-google"]}'
[ "$(items | cut -d: -f1 | paste -sd,)" = "seed-github,seed-google" ] || e2e_fail "undo chain not on disk: $(items)"
e2e_ok "undo walks back to the seeds, then reports nothing to undo"
e2e_go drained

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
grep -q '"step":"timeout\|"step":"error' "$APP_OUT" && e2e_fail "page step failed"
e2e_ok "quit ends the program with code 0"
