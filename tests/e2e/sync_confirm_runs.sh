#!/usr/bin/env bash
# Runs that came by sync wait for this machine's user, under openbox: a state
# holding an indicator and a local item is stored (the sync client's own
# apply_sync_state); after a restart the indicator has no host and says it
# waits for a confirmation; a click on the local item's tile shows the
# confirmation window with the command, and 取消 runs nothing; a save of the
# indicator here starts its host. confirmed_runs.json in the local folder
# holds hashes only.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
E2E_EXPECT_SECS=40
MARK="$E2E_TMP/ran-by-sync"
E2E_CUE_PREFS='"lang": "zh"'
mkdir -p "$TAVIX_CONFIG_DIR"
e2e_cue 0
node_path=$(command -v node || true)

# The first run: the record begins, then the server's state arrives.
e2e_page_script "$E2E_TMP/first.js" <<'JS'
(async () => {
  const { report } = e2ePage(600);
  try {
    const items = await invoke('list_items', {});
    items.push({ id: 'ind', name: 'Synced light', kind: 'indicator', script: "host.setIndicator({color: '#3fb950', text: 'on'})" });
    items.push({ id: 'loc', name: 'Synced tool', kind: 'local', command: "touch '@MARK@'" });
    const r = await invoke('apply_sync_state', { items, icons: {}, blobs: {}, updatedAt: '' });
    await report({ step: 'applied', items: r.items });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
sed -i "s|@MARK@|$MARK|" "$E2E_TMP/first.js"
e2e_start_app_script "$E2E_TMP/first.js"
e2e_expect '{"step":"applied"'
e2e_wait_exit "$APP_PID" 30
[ -f "$TAVIX_LOCAL_DIR/confirmed_runs.json" ] || e2e_fail "no confirmed_runs.json after the first start"
! grep -q 'touch\|setIndicator\|"loc"\|"ind"' "$TAVIX_LOCAL_DIR/confirmed_runs.json" ||
  e2e_fail "the synced items are confirmed: $(cat "$TAVIX_LOCAL_DIR/confirmed_runs.json")"
e2e_ok "the first start begins the record; the state's items are stored, not confirmed"

# The restart: the page reports the indicator's state once the supervisor
# has seen it, and where the local tile is; then, on cue, saves the
# indicator here and reports its state once it runs.
e2e_page_script "$E2E_TMP/second.js" <<'JS'
(async () => {
  const { report, sleep, stripSettled } = e2ePage(600);
  const state = async (id) => (await invoke('list_item_states', {}))[id] || {};
  // The tile a press landed on, so a click that missed says where it went.
  let pressed = '';
  document.addEventListener('mousedown', (e) => {
    const t = e.target.closest && e.target.closest('.tile');
    pressed = t ? t.dataset.id : e.target.tagName;
  }, true);
  try {
    let s = {};
    for (let i = 0; i < 400 && !(s.error || s.running); i++) { s = await state('ind'); await sleep(50); }
    let tile = null;
    for (let i = 0; i < 200 && !tile; i++) { tile = document.querySelector('.tile[data-id="loc"]'); if (!tile) await sleep(50); }
    // Where it settled: the tiles above it may still grow.
    await stripSettled(() => tile);
    const r = tile.getBoundingClientRect();
    await report({ step: 'waiting', running: !!s.running, error: s.error || '',
                   tile: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] });
    await e2eCue(1);
    // The rows the menu window was given for this showing.
    const rows = await invoke('get_dock_menu', {});
    await report({ step: 'rows', pressed, count: rows.length, text: rows.filter((r) => !r.command).map((r) => r.label).join(''),
                   answers: rows.filter((r) => r.command).map((r) => r.command + ':' + r.label) });
    await e2eCue(2);
    const items = await invoke('list_items', {});
    await invoke('save_item', { item: items.find((it) => it.id === 'ind') });
    for (let i = 0; i < 400 && !s.running; i++) { s = await state('ind'); await sleep(50); }
    await report({ step: 'saved', running: !!s.running, error: s.error || '' });
    await e2eCue(3);
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/second.js"
e2e_expect '{"step":"waiting"'
line=$(grep -F 'E2E {"step":"waiting"' "$APP_OUT")
case "$line" in
  *'"running":false,"error":"「Synced light」要运行的内容是同步来的，需要在这台电脑上确认后才会运行"'*) ;;
  *) e2e_fail "the synced indicator after a restart: $line" ;;
esac
! grep -q '指示器已启动' "$APP_ERR" || e2e_fail "an indicator host started: $(grep '指示器已启动' "$APP_ERR")"
e2e_ok "after a restart the synced indicator has no host and waits for a confirmation"

# A click on the synced local tile: the confirmation window with the command.
wid_of() { xdotool search --onlyvisible --name "^($1)\$" 2>/dev/null | head -n 1 || true; }
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x","y","w","h}'; }
menu_up() { [ -n "$(wid_of 'dock menu')" ]; }
menu_down() { [ -z "$(wid_of 'dock menu')" ]; }
TX=$(sed -n 's/.*"tile":\[\([0-9-]*\),\([0-9-]*\)\].*/\1/p' <<<"$line")
TY=$(sed -n 's/.*"tile":\[\([0-9-]*\),\([0-9-]*\)\].*/\2/p' <<<"$line")
e2e_dock_origin
xdotool mousemove $((WX + TX)) $((WY + TY)) sleep 0.1 click 1
e2e_wait_for 20 "the confirmation shown" menu_up
m=$(wid_of 'dock menu')
IFS=, read -r MX MY MW MH <<<"$(geom "$m")"
# Its height is the rows' (32 px each and 12 of padding), checked with them below.
e2e_cue 1
e2e_expect '{"step":"rows"'
rows=$(grep -F 'E2E {"step":"rows"' "$APP_OUT")
case "$rows" in
  *'"pressed":"loc"'*) ;;
  *) e2e_fail "the click at $((WX + TX)),$((WY + TY)) missed the synced tile: $rows" ;;
esac
case "$rows" in
  *"\"text\":\"「Synced tool」的运行内容是同步来的命令：touch '$MARK'\",\"answers\":[\"start_item:确认运行\",\"close_window:取消\"]"*) ;;
  *) e2e_fail "the confirmation's rows: $rows" ;;
esac
count=$(sed -n 's/.*"count":\([0-9]*\).*/\1/p' <<<"$rows")
[ "$MH" = $((count * 32 + 12)) ] || e2e_fail "the confirmation is $MW x $MH for $count rows"
! grep -q 'loc start' "$APP_ERR" || e2e_fail "the click started the synced command"
[ ! -e "$MARK" ] || e2e_fail "the synced command ran on the click"
e2e_ok "a click on the synced local tile shows the confirmation ($MW x $MH) and runs nothing"

# 取消 (the last row) closes it; nothing runs.
for i in 1 2 3 4 5; do
  xdotool mousemove $((MX + MW / 2)) $((MY + MH - 6 - 16)) sleep 0.1 click 1
  for j in $(seq 20); do menu_down && break; sleep 0.1; done
  menu_down && break
done
e2e_wait_for 10 "取消 closes the confirmation" menu_down
[ ! -e "$MARK" ] || e2e_fail "取消 ran the synced command"
! grep -q 'loc start' "$APP_ERR" || e2e_fail "取消 started the synced command"
e2e_ok "取消 closes the confirmation and runs nothing"

# A save here confirms the indicator: its host starts.
e2e_cue 2
e2e_expect '{"step":"saved"'
line=$(grep -F 'E2E {"step":"saved"' "$APP_OUT")
if [ -n "$node_path" ]; then
  case "$line" in *'"running":true'*) ;; *) e2e_fail "the saved indicator does not run: $line" ;; esac
  e2e_ok "a save here starts the indicator's host"
else
  case "$line" in *'要运行的内容是同步来的'*) e2e_fail "the save did not confirm: $line" ;; esac
  e2e_ok "a save here confirms the indicator (no node to run it)"
fi
grep -q '"ind"' "$TAVIX_LOCAL_DIR/confirmed_runs.json" || e2e_fail "the save is not recorded"
! grep -q 'setIndicator' "$TAVIX_LOCAL_DIR/confirmed_runs.json" || e2e_fail "confirmed_runs.json holds the script"
e2e_cue 3
e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "the program ended with code $E2E_RC"
e2e_ok "confirmed_runs.json records the save, with hashes only"
