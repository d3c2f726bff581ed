#!/usr/bin/env bash
# Keys under openbox: every key a chord can name has a key code; the panel hotkey Ctrl+Alt+F is held by the program
# (another client cannot grab it), its press reaches the hotkey worker and
# toggles the file-search panel; recording a chord lets it go and stopping
# takes it back; a chord openbox holds (Alt+Tab) is refused with its reason.
# Then the left edge chord Ctrl+Alt with a 500 ms dwell: the pointer resting
# at x 0 holds both keys down, moving away lets them up. Last, the settings
# window with its left edge row armed (every hotkey let go while it records)
# closed with its ✕: the program holds Ctrl+Alt+F again.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

xkeys() { /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/xkeys.py" "$@"; }
# Moves the pointer through XTest, as a mouse does (xdotool warps it, which
# reaches other clients as no pointer activity at all).
xmove() {
  /usr/bin/python3 -c 'import sys
from Xlib import X, display
from Xlib.ext import xtest
d = display.Display()
xtest.fake_input(d, X.MotionNotify, x=int(sys.argv[1]), y=int(sys.argv[2]))
d.sync()' "$1" "$2"
}

"$BUILD_DIR/tests/keys/keys_x11_test" --gtest_brief=1 || e2e_fail "keys_x11_test failed"
e2e_ok "every key of the chord vocabulary has a keysym with a key code"

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "fileHotkey": "Ctrl+Alt+F", "edgeHotkeyLeft": "Ctrl+Alt", "edgeHotkeyDwellMs": 500}' \
  >"$TAVIX_CONFIG_DIR/prefs.json"

# The page drives the commands; the script waits for each phase it reports,
# and the page for the script's go (e2e_go) after each it looks at.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const { step: looked } = e2ePage(1200);
  const report = (phase, value) => invoke('__e2e_report', { phase, value: JSON.stringify(value) });
  const step = async (phase, name, args) => {
    try { report(phase, await invoke(name, args || {})); }
    catch (e) { report(phase + '-failed', String(e)); }
  };
  await step('status-start', 'get_hotkey');
  await looked('pressed');
  await step('capture-on', 'set_hotkey_capture', { slot: 'files', on: true });
  await looked('captured');
  await step('capture-off', 'set_hotkey_capture', { slot: 'files', on: false });
  await looked('released');
  await step('alt-tab', 'set_hotkey', { chord: 'Alt+Tab', slot: 'clip' });
  await step('status-alt-tab', 'get_hotkey');
  await looked('edge-done');
  await step('settings-open', 'open_settings', {});
}));
JS
# The settings page arms the left edge row, and once the script has looked,
# closes its window with the ✕.
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('settings.html')) (async () => {
  const { report, sleep, step } = e2ePage(1200);
  const cap = () => document.getElementById('el-cap');
  while (!cap() || !cap().textContent) await sleep(50);
  cap().click();
  await step('edge-armed');
  document.getElementById('close').click();
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"status-start"' 30
grep -F '"phase":"status-start"' "$APP_OUT" | grep -qF '\"files\":{\"live\":\"Ctrl+Alt+F\",\"error\":\"\"}' \
  || e2e_fail "get_hotkey does not show files live: $(grep -F status-start "$APP_OUT")"
[ "$(xkeys grab ctrl+alt f)" = taken ] || e2e_fail "another client could grab Ctrl+Alt+F"
e2e_ok "Ctrl+Alt+F is the program's: get_hotkey shows it live, another client cannot grab it"

panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[$1]})\$" 2>/dev/null | head -n 1 || true; }
xdotool key ctrl+alt+f
for i in $(seq 50); do
  [ -n "$(panel_wid filesearch)" ] && break
  grep -qF '[hotkey] files toggle failed' "$APP_ERR" && break
  sleep 0.1
done
[ -n "$(panel_wid filesearch)" ] || grep -qF '[hotkey] files toggle failed' "$APP_ERR" \
  || e2e_fail "the key press did not reach the hotkey worker"
e2e_ok "xdotool's Ctrl+Alt+F reaches the worker"
e2e_go pressed

e2e_wait_line "$APP_OUT" '"phase":"capture-on"' 20
[ "$(xkeys grab ctrl+alt f)" = grabbed ] || e2e_fail "recording did not let Ctrl+Alt+F go"
e2e_go captured
e2e_wait_line "$APP_OUT" '"phase":"capture-off"' 20
[ "$(xkeys grab ctrl+alt f)" = taken ] || e2e_fail "stopping the recording did not take Ctrl+Alt+F back"
e2e_ok "recording lets the chord go, stopping takes it back"
e2e_go released

e2e_wait_line "$APP_OUT" '"phase":"status-alt-tab"' 20
grep -F '"phase":"alt-tab-failed"' "$APP_OUT" | grep -qF '这个组合键已被其他程序占用' \
  || e2e_fail "set_hotkey Alt+Tab: $(grep -F alt-tab "$APP_OUT" | head -n 1)"
grep -F '"phase":"status-alt-tab"' "$APP_OUT" | grep -qF 'Alt+Tab 无法注册：这个组合键已被其他程序占用' \
  || e2e_fail "get_hotkey after Alt+Tab: $(grep -F status-alt-tab "$APP_OUT")"
e2e_ok "Alt+Tab, held by openbox, is refused and the status says why"

# The edge chord: a test window in front, the pointer at the left edge.
xmessage -name e2efront -geometry 300x200+600+400 "front" 2>/dev/null &
E2E_PIDS+=("$!")
for i in $(seq 50); do w=$(xdotool search --classname '^e2efront$' 2>/dev/null | head -n 1 || true); [ -n "$w" ] && break; sleep 0.1; done
[ -n "$w" ] || e2e_fail "test window did not appear"
xdotool windowactivate --sync "$w" 2>/dev/null || true
xmove 0 500
e2e_wait_detail() { echo " (the keys down are: '$(xkeys held)')"; }
both_down() { local held; held=$(xkeys held); [[ " $held " == *" Control_L "* && " $held " == *" Alt_L "* ]]; }
both_up() { local held; held=$(xkeys held); [[ " $held " != *" Control_L "* && " $held " != *" Alt_L "* ]]; }
e2e_wait_for 20 "Control_L and Alt_L down with the pointer resting at the edge" both_down
xdotool mousemove 900 500
e2e_wait_for 20 "Control_L and Alt_L up away from the edge" both_up
unset -f e2e_wait_detail
e2e_ok "resting at x 0 holds Control_L and Alt_L; moving away lets both up"
e2e_go edge-done

# The settings window: the left edge row armed lets every hotkey go; its ✕
# ends the recording, and the program holds its chords again.
e2e_wait_line "$APP_OUT" 'E2E {"step":"edge-armed"}' 30
e2e_wait_for 20 "the armed edge row to let Ctrl+Alt+F go" eval '[ "$(xkeys grab ctrl+alt f)" = grabbed ]'
e2e_go edge-armed
settings_gone() { [ -z "$(xdotool search --onlyvisible --name '^(设置|Settings)$' 2>/dev/null | head -n 1)" ]; }
e2e_wait_for 20 "the ✕ to close the settings window" settings_gone
e2e_wait_for 20 "the program to hold Ctrl+Alt+F again once the window closed" eval '[ "$(xkeys grab ctrl+alt f)" = taken ]'
grep -F '"phase":"settings-open-failed"' "$APP_OUT" && e2e_fail "open_settings failed"
e2e_ok "closing the settings window with an armed edge row gives the program its hotkeys back"
