#!/usr/bin/env bash
# The file search panel of the real program under openbox, with a scripted
# engine (TAVIX_E2E_FILE_ROWS) behind the search, Thunar serving the file
# manager's interface on the script's own session bus, and a recording
# handler as the desktop's application for PNG pictures. "holiday photo"
# typed into the box lists the matches with their count; the 图片 tab shows
# a PNG through tavixfile:; Enter hands the path to the handler; Ctrl+D
# stars it into favorites.json; 定位文件夹 shows the folder in Thunar;
# reveal_download opens a finished file with the handler and, once it is
# gone, its folder in Thunar; the deleted favourite shows "路径已不存在".
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox
command -v thunar >/dev/null || e2e_fail "thunar is not installed (scripts/install-deps.sh)"

files="$E2E_TMP/files"
mkdir -p "$files/pics" "$files/docs" "$files/dl" "$TAVIX_CONFIG_DIR"
printf '{"lang":"zh","filePreview":true,"fileMatchPath":false,"fileClearOnShow":true}' >"$TAVIX_CONFIG_DIR/prefs.json"
convert -size 7x5 xc:'#20a040' "$files/pics/holiday photo.png"
printf 'zip' >"$files/dl/report.zip"
png="$files/pics/holiday photo.png"

# The engine's rows: two pictures whose path holds both words, a text that
# holds only one.
python3 - "$files" >"$E2E_TMP/rows.json" <<'PY'
import json, sys
f = sys.argv[1]
print(json.dumps([
    {"name": "holiday photo.png", "dir": f + "/pics", "size": 120, "date": 1700000000},
    {"name": "holiday photo 2.png", "dir": f + "/pics", "size": 240, "date": 1700000100},
    {"name": "holiday plan.txt", "dir": f + "/docs", "size": 10, "date": 1700000200},
]))
PY
export TAVIX_E2E_FILE_ROWS="$E2E_TMP/rows.json"

# The recording handler: the desktop's application for PNG pictures (and zip
# files); folders go to Thunar.
e2e_record_handler image/png application/zip
printf 'inode/directory=thunar.desktop\n' >>"$XDG_CONFIG_HOME/mimeapps.list"

e2e_page_script "$E2E_TMP/dock.js" <<JS
(async () => {
  const { report, step } = e2ePage(1200);
  try {
    await step('ready');
    await invoke('open_file_search', {});
    await step('downloads');
    await invoke('reveal_download', { path: '$files/dl/report.zip' });
    await step('gone');
    await invoke('reveal_download', { path: '$files/dl/report.zip' });
    await step('reopen');
    await invoke('open_file_search', {});
    await step('end');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
# The panel's page reports what it shows; it waits for nothing but what
# it sees, so the keys the test types are never held up.
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('filesearch.html')) (async () => {
  const { report, until, focusIn } = e2ePage(1);
  const rows = () => Array.from(document.querySelectorAll('.fp-row'));
  const count = () => document.getElementById('fp-count').textContent;
  const tab = () => { const t = document.querySelector('.fp-tab.on'); return t ? t.dataset.cat : ''; };
  await focusIn('fp-q');
  await report({ step: 'typing' });
  await until(() => rows().length >= 2 && count());
  await report({ step: 'rows', names: rows().map((r) => r.querySelector('.fp-name').textContent), count: count() });
  await until(() => tab() === 'image' && rows().length === 2);
  rows()[0].click();
  const img = await until(() => { const i = document.querySelector('#fp-pv img'); return i && i.complete && i.naturalWidth > 0 && i; });
  await until(() => (document.querySelector('#fp-pv .fp-dim') || {}).textContent);
  await report({ step: 'preview', src: img ? img.getAttribute('src') : null, size: img ? img.naturalWidth + 'x' + img.naturalHeight : null,
    dim: (document.querySelector('#fp-pv .fp-dim') || {}).textContent, focus: document.activeElement.className });
  await until(() => rows()[0].querySelector('.fp-star').textContent === '★');
  await report({ step: 'starred' });
  // The tabs of this show are marked: the next show builds new ones last,
  // just before it focuses the box.
  document.querySelectorAll('.fp-tab').forEach((b) => { b.dataset.e2eOld = '1'; });
  document.querySelectorAll('#fp-pv .fp-pv-head button')[1].click();
  // Shown again after the file went: the favourites are read anew.
  await until(() => document.querySelector('.fp-tab:not([data-e2e-old])') && document.hasFocus() &&
    document.activeElement && document.activeElement.id === 'fp-q' && tab() === 'all', 2400);
  document.querySelector('[data-cat="fav"]').click();
  await until(() => rows().length === 1);
  await report({ step: 'fav', meta: rows()[0].querySelector('.fp-meta').textContent, missing: rows()[0].classList.contains('missing') });
})();
JS
# What is asked of the file manager on the bus, to tell ShowItems from a
# plain folder open (both end in a Thunar window).
dbus-monitor --address "$E2E_BUS_ADDRESS" "interface='org.freedesktop.FileManager1'" >"$E2E_TMP/bus.log" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/bus.log" "NameAcquired" 20
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app

panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[filesearch]})\$" 2>/dev/null | head -n 1 || true; }
active() { [ -n "$1" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
opened() { grep -cxF -- "$1" "$E2E_TMP/opened.log" 2>/dev/null || true; }
thunar_on() { xdotool search --onlyvisible --name "^$1( - |\$)" 2>/dev/null | head -n 1 || true; }

e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
# The panel is opened once its page is there (built hidden at start-up).
e2e_wait_line "$APP_ERR" "[filesearch] page Finished at" 30
e2e_go ready
e2e_wait_for 30 "open_file_search to show the panel, with the focus" eval 'active "$(panel_wid)"'
e2e_wait_line "$APP_OUT" 'E2E {"step":"typing"}' 30
xdotool type --delay 40 'holiday photo'
e2e_expect '{"step":"rows","names":["holiday photo.png","holiday photo 2.png"],"count":"共 2 个结果"}'
e2e_ok '"holiday photo" lists the two matches of the scripted engine with "共 2 个结果"'

xdotool key --delay 150 ctrl+Tab ctrl+Tab
src=$(python3 -c 'import sys, urllib.parse; print("tavixfile://localhost/" + urllib.parse.quote(sys.argv[1], safe=""))' "$png")
e2e_expect "{\"step\":\"preview\",\"src\":\"$src\",\"size\":\"7x5\",\"dim\":\"7×5\",\"focus\":\"fp-row on\"}"
e2e_ok "the 图片 tab previews the PNG through tavixfile:"

xdotool key Return
e2e_wait_for 20 "Enter to run the handler with the path" eval '[ "$(opened "$png")" = 1 ]'
e2e_ok "Enter hands the picture's path to its application"
xdotool key ctrl+d
e2e_wait_for 20 "Ctrl+D to star the row into favorites.json" \
  python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1])) == [sys.argv[2]] else 1)' "$TAVIX_CONFIG_DIR/favorites.json" "$png"
e2e_wait_line "$APP_OUT" 'E2E {"step":"starred"}' 20
e2e_ok "Ctrl+D stars the row into favorites.json"
e2e_wait_for 40 "定位文件夹 to show the folder in Thunar" eval '[ -n "$(thunar_on pics)" ]'
uri=$(python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$png")
grep -q 'member=ShowItems' "$E2E_TMP/bus.log" && grep -qF "string \"$uri\"" "$E2E_TMP/bus.log" ||
  e2e_fail "no ShowItems call with $uri on the bus: $(cat "$E2E_TMP/bus.log")"
e2e_ok "定位文件夹 opens a Thunar window on the picture's folder"

e2e_wait_line "$APP_OUT" 'E2E {"step":"downloads"}' 20
e2e_go downloads
e2e_wait_for 20 "reveal_download to open the finished file" eval '[ "$(opened "$files/dl/report.zip")" = 1 ]'
rm "$files/dl/report.zip"
e2e_wait_line "$APP_OUT" 'E2E {"step":"gone"}' 20
e2e_go gone
e2e_wait_for 40 "reveal_download of a removed file to open its folder in Thunar" eval '[ -n "$(thunar_on dl)" ]'
e2e_ok "reveal_download opens a finished file with its application, and the folder of a removed one in Thunar"

rm "$png"
e2e_wait_line "$APP_OUT" 'E2E {"step":"reopen"}' 20
e2e_go reopen
e2e_expect "{\"step\":\"fav\",\"meta\":\"路径已不存在 · $files/pics\",\"missing\":true}"
e2e_ok "the deleted favourite shows 路径已不存在 in the 收藏 tab"
e2e_go end
e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
