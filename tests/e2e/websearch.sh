#!/usr/bin/env bash
# The web search of the real program under openbox, with a loopback
# http.server as the search engine (template http://127.0.0.1:{port}/find?q={q}):
# in the search panel a keyword that matches nothing shows the engine's tile;
# a click on it opens a site window on the filled address (the server logs
# GET /find?q=… with the keyword encoded) and hides the panel; a right click on
# the tile shows the dock menu with the seven rows beside the pointer, and
# a click on 用默认浏览器打开 hands the address to the desktop's default handler for
# http (a script that records its argument) and writes the "[search]" line.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

www="$E2E_TMP/www"
mkdir -p "$www"
port=$(e2e_free_port)
base="http://127.0.0.1:$port"
echo ok >"$www/ping"
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=("$!")
for _ in $(seq 100); do curl -fs "$base/ping" >/dev/null && break; sleep 0.1; done
want="$base/find?q=zzz%20q"

# The desktop's default application for http and https addresses: a script
# that writes each argument it is started with to opened.log.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$E2E_TMP/browser.sh" <<SH
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a" >>'$E2E_TMP/opened.log'; done
SH
chmod +x "$E2E_TMP/browser.sh"
cat >"$XDG_DATA_HOME/applications/tavix-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recording browser
Exec=$E2E_TMP/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
printf '[Default Applications]\nx-scheme-handler/http=tavix-browser.desktop\nx-scheme-handler/https=tavix-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "searchEngines": [{"name": "Loop", "url": "%s/find?q={q}"}]}' "$base" >"$TAVIX_CONFIG_DIR/prefs.json"
echo '[]' >"$TAVIX_CONFIG_DIR/items.json"

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(1200);
  try {
    await step('ready');
    await invoke('open_search', {});
    await step('again');
    await invoke('open_search', {});
    await step('end');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
# The search panel reports when its box has the focus after each show and
# where the web tile is; the dock menu reports its rows once it has seven.
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('search.html')) (async () => {
  const { report, until, focusIn } = e2ePage(1);
  let shows = 0;
  const onShow = window.__onShow;
  window.__onShow = () => { onShow(); shows++; };
  for (let n = 1; n <= 2; n++) {
    await until(() => shows >= n, 2400);
    await focusIn('q');
    await report({ step: 'typing', n });
    const tile = await until(() => document.getElementById('q').value === 'zzz q' && document.querySelector('.web-tile'));
    const r = tile.getBoundingClientRect();
    await report({ step: 'tile', n, name: tile.textContent, title: tile.title, dpr: window.devicePixelRatio,
      x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
      rows: document.querySelectorAll('#results .hit').length, head: document.querySelector('.web-head').textContent });
  }
})();
if (location.pathname.endsWith('menu.html')) (async () => {
  const { report, until } = e2ePage(1);
  const rows = () => Array.from(document.querySelectorAll('button')).filter((b) => b.offsetParent !== null);
  await until(() => rows().length === 7, 2400);
  const pick = rows().find((b) => b.textContent === '用默认浏览器打开');
  const r = pick ? pick.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
  await report({ step: 'menu', labels: rows().map((b) => b.textContent).join('|'),
    x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app

panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[search]})\$" 2>/dev/null | head -n 1 || true; }
wid_of() { xdotool search --onlyvisible --name "^($1)\$" 2>/dev/null | head -n 1 || true; }
active() { [ -n "$1" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x","y","w","h}'; }
# field <json line> <key>: a number or a string of a report line.
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1].split("E2E ",1)[1])[sys.argv[2]])' "$1" "$2"; }
report_of() { grep -F "$1" "$APP_OUT" | head -n 1; }
served() { e2e_count_lines "$E2E_TMP/http.log" "GET /find?q=zzz%20q "; }
opened() { local n; n=$(grep -cxF -- "$want" "$E2E_TMP/opened.log" 2>/dev/null) || true; echo "${n:-0}"; }
click_at() { xdotool mousemove --sync "$1" "$2" click "$3"; }
# tile_at <n>: TX, TY, the screen point of the web tile the panel reported
# after show n, once its name, tooltip and heading are checked.
tile_at() {
  local line w dpr
  e2e_wait_line "$APP_OUT" "\"step\":\"tile\",\"n\":$1" 30
  line=$(report_of "\"step\":\"tile\",\"n\":$1")
  [ "$(field "$line" name)" = Loop ] || e2e_fail "the tile is not the engine's: $line"
  [ "$(field "$line" title)" = "在 Loop 中搜索「zzz q」" ] || e2e_fail "the tile's tooltip: $line"
  [ "$(field "$line" rows)" = 0 ] && [ "$(field "$line" head)" = "网页搜索" ] || e2e_fail "the no-match view: $line"
  w=$(panel_wid)
  IFS=, read -r PX PY _ _ <<<"$(geom "$w")"
  dpr=$(field "$line" dpr)
  TX=$(python3 -c "print(round($PX + $(field "$line" x) * $dpr))")
  TY=$(python3 -c "print(round($PY + $(field "$line" y) * $dpr))")
}

# ---- a click on the tile: a site window on the filled address, the panel hidden ----
e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
e2e_wait_line "$APP_ERR" "[search] page Finished at" 30
e2e_go ready
e2e_wait_for 30 "open_search to show the panel, with the focus" eval 'active "$(panel_wid)"'
e2e_wait_line "$APP_OUT" '"step":"typing","n":1' 30
xdotool type --delay 40 'zzz q'
tile_at 1
e2e_ok "a keyword that matches nothing shows the engine's tile under 网页搜索"
click_at "$TX" "$TY" 1
e2e_wait_for 30 "the engine to be asked for GET /find?q=zzz%20q" eval '[ "$(served)" -ge 1 ]'
e2e_wait_for 30 "a site window on the address" eval '[ -n "$(wid_of 127.0.0.1)" ]'
e2e_wait_for 20 "the panel hidden after the search" eval '[ -z "$(panel_wid)" ]'
[ "$(opened)" = 0 ] || e2e_fail "the default browser was started for a site-window search"
e2e_ok "a click on the tile opens a site window on $want and hides the panel"

# ---- the tile's menu: seven rows beside the pointer; the default browser ----
e2e_go again
e2e_wait_for 30 "open_search to show the panel again, with the focus" eval 'active "$(panel_wid)"'
e2e_wait_line "$APP_OUT" '"step":"typing","n":2' 30
xdotool type --delay 40 'zzz q'
tile_at 2
click_at "$TX" "$TY" 3
e2e_wait_for 20 "the dock menu shown" eval '[ -n "$(wid_of "dock menu")" ]'
m=$(wid_of "dock menu")
e2e_wait_for 10 "the menu at the pointer + (8, 6)" eval '[ "$(geom "$m" | cut -d, -f1,2)" = "$((TX + 8)),$((TY + 6))" ]'
e2e_wait_line "$APP_OUT" '"step":"menu"' 20
line=$(report_of '"step":"menu"')
labels="手机窗口|小窗口|中窗口|大窗口|用默认浏览器打开|使用Chrome打开|使用Edge打开"
[ "$(field "$line" labels)" = "$labels" ] || e2e_fail "the menu's rows: $line"
e2e_ok "a right click on the tile shows the seven rows beside the pointer ($(geom "$m"))"
# The menu opened over the panel is above it (openbox would keep it below),
# so the click reaches the row. The menu page may still be drawing on a
# loaded machine: the click is repeated while the menu is up and nothing
# was opened yet.
IFS=, read -r MX MY _ _ <<<"$(geom "$m")"
RX=$((MX + $(field "$line" x))) RY=$((MY + $(field "$line" y)))
for _ in 1 2 3 4 5; do
  click_at "$RX" "$RY" 1
  for _ in $(seq 20); do [ "$(opened)" -ge 1 ] && break 2; [ -n "$(wid_of "dock menu")" ] || break; sleep 0.1; done
done
e2e_wait_for 20 "the recording browser to get $want" eval '[ "$(opened)" -ge 1 ]'
e2e_wait_line "$APP_ERR" "[search] 系统默认浏览器打开 $want" 10
[ "$(served)" = 1 ] || e2e_fail "the address was fetched again by the program"
e2e_ok "用默认浏览器打开 hands $want to the default browser and writes the [search] line"

e2e_go end
e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "the program ended with code $E2E_RC"
e2e_ok "the program ends with code 0"
