#!/usr/bin/env bash
# The settings page against the real program: the clipboard row armed and
# Ctrl+Alt+K pressed saves "Ctrl+Alt+K" and the row says it is live; a save
# that changes only "fileHotkey" moves only that grab; a save with "lang"
# "en" reloads the dock page in English at once.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

xkeys() { /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/xkeys.py" "$@"; }

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "clipHotkey": "Alt+V", "fileHotkey": "Ctrl+Alt+F"}' >"$TAVIX_CONFIG_DIR/prefs.json"

# The settings page arms the clipboard row and reports its status line once
# the new chord is live.
cat >"$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('settings.html')) (async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const shown = (id) => document.getElementById(id) && document.getElementById(id).textContent;
  while (!shown('ck-cap') || !shown('ck-status')) await pause(50);
  document.getElementById('ck-cap').click();
  invoke('__e2e_report', { phase: 'armed', value: document.getElementById('ck-status').textContent });
  for (let i = 0; i < 200; i++) {
    const s = document.getElementById('ck-status').textContent;
    if (s.includes('Ctrl+Alt+K')) { invoke('__e2e_report', { phase: 'clip-row', value: s }); return; }
    await pause(50);
  }
  invoke('__e2e_report', { phase: 'clip-row-timeout', value: document.getElementById('ck-status').textContent });
})();
JS
# The dock page opens the settings window, then saves twice; after the
# language switch it reloads and reports its language.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const { step: looked } = e2ePage(1200);
  const report = (phase, value) => invoke('__e2e_report', { phase, value: JSON.stringify(value) });
  if (localStorage.getItem('e2e-phase') === 'lang') {
    if (window.__i18nReady) await window.__i18nReady;
    report('dock-lang', window.__i18nLang);
    return;
  }
  await looked('started');
  await invoke('open_settings', {});
  for (let i = 0; i < 300; i++) {
    const p = await invoke('get_prefs', {});
    if (p.clipHotkey === 'Ctrl+Alt+K') break;
    await pause(100);
  }
  await looked('clip-row');
  const p = await invoke('get_prefs', {});
  p.fileHotkey = 'Ctrl+Alt+J';
  await invoke('save_prefs', { prefs: p });
  report('file-saved', await invoke('get_hotkey', {}));
  await looked('file-saved');
  localStorage.setItem('e2e-phase', 'lang');
  const q = await invoke('get_prefs', {});
  q.lang = 'en';
  await invoke('save_prefs', { prefs: q });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app
for label in search clipboard filesearch notebook vault media; do
  e2e_wait_line "$APP_ERR" "[$label] page Finished at" 40
done
e2e_go started

e2e_wait_line "$APP_OUT" '"phase":"armed"' 40
# Armed: the program let its hotkeys go, and the settings window has the keys.
e2e_wait_for 20 "the armed row to let the hotkeys go" eval '[ "$(xkeys grab alt v)" = grabbed ]'
e2e_wait_for 20 "the settings window active" eval 'xdotool getactivewindow getwindowname 2>/dev/null | grep -qxE "设置|Settings"'
xdotool key ctrl+alt+k
e2e_wait_line "$APP_OUT" '"phase":"clip-row"' 20
grep -qF '"clipHotkey":"Ctrl+Alt+K"' <(tr -d ' \n' <"$TAVIX_CONFIG_DIR/prefs.json") \
  || e2e_fail "prefs.json does not hold Ctrl+Alt+K: $(cat "$TAVIX_CONFIG_DIR/prefs.json")"
grep -F '"phase":"clip-row"' "$APP_OUT" | grep -qF '已生效：Ctrl+Alt+K' \
  || e2e_fail "the clipboard row reads: $(grep -F clip-row "$APP_OUT")"
e2e_ok "the armed clipboard row records Ctrl+Alt+K, saves it and reads 已生效：Ctrl+Alt+K"
e2e_go clip-row

e2e_wait_line "$APP_OUT" '"phase":"file-saved"' 20
[ "$(xkeys grab ctrl+alt j)" = taken ] || e2e_fail "the new file-search chord Ctrl+Alt+J is not held"
[ "$(xkeys grab ctrl+alt f)" = grabbed ] || e2e_fail "the old file-search chord Ctrl+Alt+F is still held"
[ "$(xkeys grab ctrl+alt k)" = taken ] || e2e_fail "the clipboard chord was let go by a save that did not change it"
e2e_ok "a save that changes only fileHotkey moves only that grab"
e2e_go file-saved

e2e_wait_line "$APP_OUT" '"phase":"dock-lang"' 30
grep -F '"phase":"dock-lang"' "$APP_OUT" | grep -qF '\"en\"' || e2e_fail "dock language: $(grep -F dock-lang "$APP_OUT")"
e2e_ok "a save with lang en reloads the dock page in English"
