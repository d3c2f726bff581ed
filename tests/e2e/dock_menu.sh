#!/usr/bin/env bash
# The dock menu and the page windows under openbox, driven by the pointer:
# a right-click on an empty spot opens the screen chooser (turned to the
# pointer's left at the right edge) and its 主屏·左 row moves the strip to the
# left edge; a right-click on a tile opens the menu 8 px right of and 6 px
# below the pointer and Escape hides it; its 编辑 row opens the editor beside
# the strip at the tile's height; "+" twice reloads the editor once (a page
# marker survives the second); open_settings {view: "phone"} switches the open
# settings window's tab; the chooser's 下载 row centres the downloads window
# beside the strip, − iconifies it with a taskbar tab and opening it again
# takes the tab away; 退出 ends the program with code 0.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
{
  echo '['
  for i in 1 2 3 4 5 6 7; do echo "  {\"id\": \"10$i\", \"name\": \"Site $i\", \"url\": \"https://s$i.example/\"},"; done
  echo '  {"id": "108", "name": "Last", "url": "https://last.example/"}'
  echo ']'
} >"$TAVIX_CONFIG_DIR/items.json"
e2e_cue 0

# The page reports where its parts are (viewport pixels), and runs the steps
# the test cues that only a page can do.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const cue = e2eCue;
  const report = (o) => invoke('__e2e_report', o);
  const at = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
  for (let i = 0; i < 150 && document.querySelectorAll('.tile').length < 8; i++) await pause(100);
  // The strip has settled once the last tile stays put.
  await e2ePage(0).stripSettled(() => [...document.querySelectorAll('.tile')].slice(-1));
  let bottom = 0;
  for (const el of document.getElementById('card').children) bottom = Math.max(bottom, el.getBoundingClientRect().bottom);
  const tiles = document.querySelectorAll('.tile');
  report({ phase: 'ready', tile: at(tiles[tiles.length - 1]), add: at(document.getElementById('add')),
           gear: at(document.getElementById('settings')), empty: [Math.round(innerWidth / 2), Math.round(bottom + 20)] });
  await cue(1);
  await invoke('__test_eval', { label: 'editor', script: 'window.__marker = 42' });
  report({ phase: 'marked' });
  await cue(2);
  await invoke('__test_eval', { label: 'editor', script: "invoke('__e2e_report', { phase: 'marker', kept: window.__marker === 42 })" });
  await cue(3);
  await invoke('open_settings', { view: 'phone' });
  await invoke('__test_eval', { label: 'settings', script: "(async () => { for (let i = 0; i < 400 && document.body.dataset.view !== 'phone'; i++) await new Promise((r) => setTimeout(r, 50)); invoke('__e2e_report', { phase: 'view', view: document.body.dataset.view || '' }); })()" });
  await cue(4);
  await invoke('__test_eval', { label: 'downloads', script: "document.getElementById('min').click()" });
  await cue(5);
  await invoke('open_downloads', { y: null, dpr: null });
  report({ phase: 'downloads-again' });
  await cue(6);
  await invoke('__test_eval', { label: 'settings', script: "document.getElementById('quit').click()" });
}));
JS
e2e_start_app_script "$E2E_TMP/dock.js"
e2e_wait_line "$APP_OUT" '"phase":"ready"' 40
ready=$(grep -F '"phase":"ready"' "$APP_OUT" | head -n 1)
num() { sed -n "s/.*\"$1\":\[\([0-9-]*\),\([0-9-]*\)\].*/\1 \2/p" <<<"$ready"; }
read -r TX TY <<<"$(num tile)"
read -r AX AY <<<"$(num add)"
read -r GX GY <<<"$(num gear)"
read -r EX EY <<<"$(num empty)"

# A wait that times out tells where the last menu was.
e2e_wait_detail() { echo "${m:+ (menu at $(geom "$m"))}"; }
wid_of() { xdotool search --onlyvisible --name "^($1)\$" 2>/dev/null | head -n 1 || true; }
any_wid_of() { xdotool search --name "^($1)\$" 2>/dev/null | while read -r w; do
  xprop -id "$w" WM_STATE 2>/dev/null | grep -q 'window state' && { echo "$w"; break; }; done || true; }
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x","y","w","h}'; }
MENU='dock menu'
EDITOR='编辑图标|新增图标|Edit icon|New icon'
SETTINGS='设置|Settings'
DOWNLOADS='下载|Downloads'
menu_up() { [ -n "$(wid_of "$MENU")" ]; }
menu_down() { [ -z "$(wid_of "$MENU")" ]; }
click_at() { xdotool mousemove "$1" "$2" sleep 0.1 click "$3"; }
loads() { grep -c "^E2E loaded $1 " "$APP_OUT" || true; }
# pick_row <x> <y> <done command...>: clicks a menu row; on a loaded machine
# the page may still be drawing its rows, so while the menu is up and the
# row's effect has not come, the click is repeated (a few times at most).
pick_row() {
  local x=$1 y=$2 i j; shift 2
  for i in 1 2 3 4 5; do
    click_at "$x" "$y" 1
    for j in $(seq 20); do "$@" && return 0; menu_up || break; sleep 0.1; done
    "$@" && return 0
    menu_up || return 0
  done
}

# The chooser at the right edge: turned to the pointer's left; its first row
# moves the strip to the left edge.
e2e_dock_origin
click_at $((WX + EX)) $((WY + EY)) 3
e2e_wait_for 20 "the chooser shown" menu_up
m=$(wid_of "$MENU")
e2e_wait_for 10 "the chooser placed (expected $((WX + EX - 208)),$((WY + EY + 6)),200,117)" eval '[ "$(geom "$m")" = "$((WX + EX - 208)),$((WY + EY + 6)),200,117" ]'
e2e_ok "a right-click on an empty spot opens the chooser left of the pointer ($(geom "$m"))"
pick_row $((WX + EX - 208 + 100)) $((WY + EY + 6 + 22)) eval '[ "$(e2e_workarea)" = "76,0,1844,1080" ]'
e2e_wait_for 20 "the strip at the left edge" eval '[ "$(e2e_workarea)" = "76,0,1844,1080" ]'
e2e_wait_for 10 "the menu hidden after a pick" menu_down
e2e_ok "the chooser's first row moves the strip to the left edge ($(e2e_workarea))"

# A tile's menu: 8 px right of and 6 px below the pointer; Escape hides it.
e2e_wait_for 20 "the strip window at the left edge" eval 'e2e_dock_origin; [ "$WX" = 8 ]'
SX=$((WX + TX)) SY=$((WY + TY))
click_at "$SX" "$SY" 3
e2e_wait_for 20 "the tile menu shown" menu_up
m=$(wid_of "$MENU")
e2e_wait_for 10 "the tile menu placed" eval '[ "$(geom "$m")" = "$((SX + 8)),$((SY + 6)),200,204" ]'
e2e_ok "a right-click on a tile opens its menu at pointer + (8, 6) ($(geom "$m"))"
xdotool key Escape
e2e_wait_for 10 "Escape hides the menu" menu_down
e2e_ok "Escape hides the menu"

# 编辑 (the fifth row of a site's menu) opens the editor beside the strip at the tile's height.
click_at "$SX" "$SY" 3
e2e_wait_for 20 "the tile menu again" menu_up
pick_row $((SX + 8 + 100)) $((SY + 6 + 6 + 4 * 32 + 16)) eval '[ -n "$(wid_of "$EDITOR")" ]'
e2e_wait_for 20 "the editor shown" eval '[ -n "$(wid_of "$EDITOR")" ]'
ed=$(wid_of "$EDITOR")
want_y=$((WY + TY - 320)); [ "$want_y" -lt 0 ] && want_y=0; [ "$want_y" -gt 440 ] && want_y=440
e2e_wait_for 10 "the editor placed" eval '[ "$(geom "$ed")" = "80,$want_y,460,640" ]'
e2e_ok "编辑 opens the editor beside the strip at the tile's height ($(geom "$ed"))"

# "+": another request, so one reload; "+" again: none, and the marker stays.
# The window is shown before its page has loaded; counted from a page still
# loading, its own first load would pass for the reload, and the reload, still
# to come, would take the marker with it.
e2e_wait_line "$APP_OUT" 'E2E loaded editor ' 20
before=$(loads editor)
click_at $((WX + AX)) $((WY + AY)) 1
e2e_wait_for 20 "the editor reloaded for a new item" eval '[ "$(loads editor)" -gt "$before" ]'
e2e_cue 1
e2e_wait_line "$APP_OUT" '"phase":"marked"' 20
after=$(loads editor)
click_at $((WX + AX)) $((WY + AY)) 1
sleep 1  # an observation, not a wait: no reload may follow the second +
e2e_cue 2
e2e_wait_line "$APP_OUT" '"phase":"marker"' 20
grep -qF '"phase":"marker","kept":true' "$APP_OUT" || e2e_fail "the second + reloaded the editor: $(grep -F '"phase":"marker"' "$APP_OUT")"
[ "$(loads editor)" = "$after" ] || e2e_fail "the editor page loaded again on the second +"
e2e_ok "+ twice: the editor reloads once and a page marker survives the second"

# The gear opens the settings window; open_settings {view: "phone"} switches its tab.
click_at $((WX + GX)) $((WY + GY)) 1
e2e_wait_for 20 "the settings window shown" eval '[ -n "$(wid_of "$SETTINGS")" ]'
e2e_wait_line "$APP_OUT" 'E2E loaded settings ' 20
e2e_cue 3
e2e_wait_line "$APP_OUT" '"phase":"view"' 20
grep -qF '"phase":"view","view":"phone"' "$APP_OUT" || e2e_fail "the tab is $(grep -F '"phase":"view"' "$APP_OUT")"
e2e_ok "open_settings {view: \"phone\"} switches the open window to the phone tab"

# The chooser's 下载 row: the downloads window centred beside the strip.
e2e_dock_origin
click_at $((WX + EX)) $((WY + EY)) 3
e2e_wait_for 20 "the chooser again" menu_up
m=$(wid_of "$MENU")
e2e_wait_for 10 "the chooser sized" eval '[ "$(geom "$m" | cut -d, -f3-)" = "200,117" ]'
IFS=, read -r MX MY _ _ <<<"$(geom "$m")"
pick_row $((MX + 100)) $((MY + 6 + 2 * 32 + 9 + 16)) eval '[ -n "$(wid_of "$DOWNLOADS")" ]'
e2e_wait_for 20 "the downloads window shown" eval '[ -n "$(wid_of "$DOWNLOADS")" ]'
dl=$(wid_of "$DOWNLOADS")
e2e_wait_for 10 "the downloads window placed" eval '[ "$(geom "$dl")" = "80,330,360,420" ]'
xprop -id "$dl" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || e2e_fail "the downloads window has a taskbar tab"
e2e_ok "下载 centres the downloads window beside the strip ($(geom "$dl"))"

e2e_wait_line "$APP_OUT" 'E2E loaded downloads ' 20
e2e_cue 4
e2e_wait_for 20 "− iconifies the downloads window" e2e_iconic "$dl"
! e2e_skips_taskbar "$dl" || e2e_fail "the minimised downloads window has no taskbar tab"
e2e_ok "− iconifies the downloads window with a taskbar tab"
e2e_cue 5
e2e_wait_line "$APP_OUT" '"phase":"downloads-again"' 20
e2e_wait_for 20 "the downloads window back" e2e_normal "$dl"
e2e_wait_for 20 "its tab gone again" e2e_skips_taskbar "$dl"
e2e_ok "opening it again restores it and takes the tab away"

e2e_cue 6
e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "退出 ended the program with code $E2E_RC"
e2e_ok "退出 ends the program with code 0"
