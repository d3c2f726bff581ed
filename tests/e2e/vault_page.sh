#!/usr/bin/env bash
# The vault page on the real program, driven by keys: open_vault shows the
# setup view; the master password typed twice with Enter creates the vault;
# Ctrl+N with a title, a user name and a password, then Esc twice, stores one
# entry as the panel hides; on the next show Enter copies the password
# (xclip -o). Then the file dialog of the unpinned panel, opened with its
# 导入 button: while "导入口令库" is up the panel stays mapped, Escape closes
# the dialog with the panel still shown and focused. Ctrl+L shows the lock
# view, and another window taking the focus hides the panel.
# A second start of the program opens vault.json afresh: the same master
# password unlocks it and it holds the one entry. Screenshots of the three
# views in the dark theme are kept for review in $BUILD_DIR/e2e
# (vault_idle_lock.sh keeps the light ones).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/vault.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-560}
# Each of the two starts lives through a key derivation, slow on a loaded
# machine; the script through both.
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-360}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

e2e_write_prefs '{"lang":"zh","theme":"dark","vaultClipClear":30}'

e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(2400);
  const until = async (f) => {
    for (let i = 0; i < 2400; i++) {
      try { if (await f()) return true; } catch (e) {}
      await sleep(50);
    }
    return false;
  };
  const rows = () => invoke('vault_rows', { query: '', group: '', favOnly: false });
  try {
    await invoke('open_vault', {});
    await step('opened');
    await until(async () => { const s = await invoke('vault_state', {}); return s.exists && !s.locked; });
    await step('created');
    await until(async () => (await rows()).length > 0);
    await sleep(300);
    await step('saved', { rows: (await rows()).map((r) => [r.title, r.username]) });
    await invoke('open_vault', {});
    await step('reopened');
    await until(async () => (await invoke('vault_state', {})).locked);
    await step('locked');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
vault_start_app_script "$E2E_TMP/script.js"
dialog_wid() { xdotool search --onlyvisible --name '^导入口令库$' 2>/dev/null | head -n 1 || true; }
dialog_shown() { [ -n "$(dialog_wid)" ]; }
dialog_gone() { ! dialog_shown; }
focus_dialog() {
  local w
  w=$(dialog_wid)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]
}

e2e_expect '{"step":"opened"}'
e2e_go opened
e2e_wait_for 20 "the vault panel" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
# The page puts the focus into the first setup box once its view is
# decided; keys typed before that would be lost.
vault_wait 30 "the setup view with the focus in its first box" '{"vault":"setup","focus":"vt-setup-pw","code":false,"theme":"dark"}'
vault_shot vault_setup_dark
vault_mark
xdotool type --delay 30 'e2e master words'
xdotool key Return
vault_wait 10 "the focus in the second box" '{"vault":"setup","focus":"vt-setup-pw2"'
xdotool type --delay 30 'e2e master words'
vault_mark
xdotool key Return
# The key derivation is slow on purpose, slower still in a debug build.
E2E_EXPECT_SECS=150 e2e_expect '{"step":"created"}'
e2e_ok "open_vault shows the setup view; the password twice and Enter create the vault"
# The page decides its view after the vault is made; Ctrl+N before the
# main view is up would do nothing.
vault_wait 60 "the main view" '{"vault":"main"'
vault_mark
e2e_go created

xdotool key ctrl+n
vault_wait 10 "a new entry's title box" '{"vault":"main","focus":"vt-f-title"'
xdotool type --delay 30 'Mail'
xdotool key Tab
xdotool type --delay 30 'e2e-user'
xdotool key Tab Tab
xdotool type --delay 30 'e2e-Pw-77x'
xdotool key Escape
xdotool key Escape
e2e_wait_for 10 "the panel to close on Esc twice" sh -c '! xdotool search --onlyvisible --name "^密码\$" | grep -q .'
e2e_expect '{"step":"saved","rows":[["Mail","e2e-user"]]}'
e2e_ok "Ctrl+N, typed fields, Esc twice: one entry stored as the panel hides"
e2e_go saved

e2e_expect '{"step":"reopened"}'
e2e_wait_for 20 "the vault panel again" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
xdotool key Return
e2e_wait_for 10 "the password on the clipboard" sh -c '[ "$(xclip -selection clipboard -o 2>/dev/null)" = "e2e-Pw-77x" ]'
e2e_ok "Enter copies the stored password"
vault_shot vault_main_dark
vault_mark
# 导入 pressed with the keys (Tab from the search box to the button, then
# Enter): the file dialog of the unpinned panel takes the focus and the
# panel stays; Escape closes the dialog and the focus comes back to it.
xdotool key Tab
vault_wait 10 "the focus on the new-entry button" '{"vault":"main","focus":"vt-new"'
vault_mark
xdotool key Tab
vault_wait 10 "the focus on the import button" '{"vault":"main","focus":"vt-import"'
xdotool key Return
e2e_wait_for 20 "the import dialog" dialog_shown
e2e_wait_for 10 "the dialog to take the focus" focus_dialog
vault_wait 10 "the panel to see its dialog take the focus" '{"vault":"main","focus":"","code"'
vault_shown || e2e_fail "the vault panel went away as the dialog took the focus"
vault_mark
xdotool key Escape
e2e_wait_for 10 "the dialog to close" dialog_gone
vault_wait 10 "the focus back in the panel" '{"vault":"main","focus":"vt-import"'
vault_shown || e2e_fail "the vault panel is gone after the dialog closed"
e2e_ok "the panel's own file dialog does not hide it"

vault_mark
e2e_go reopened
xdotool key ctrl+l
E2E_EXPECT_SECS=150 e2e_expect '{"step":"locked"}'
e2e_ok "Ctrl+L locks the vault"
vault_wait 30 "the lock view" '{"vault":"lock","focus":"vt-lock-pw"'
vault_shot vault_lock_dark
e2e_activate_other
e2e_wait_for 10 "the vault panel to hide on a real focus loss" vault_gone
e2e_ok "a focus change to another window after the dialog hides the panel"
e2e_go locked
e2e_wait_exit "$APP_PID" 20

# A second start reads vault.json afresh: the same master password unlocks
# it, and it holds the one entry typed above.
e2e_page_script "$E2E_TMP/again.js" <<'JS'
(async () => {
  const { report } = e2ePage(1);
  try {
    const before = await invoke('vault_state', {});
    await invoke('vault_unlock', { password: 'e2e master words' });
    const rows = await invoke('vault_rows', { query: '', group: '', favOnly: false });
    const e = rows.length ? await invoke('vault_get', { id: rows[0].id }) : {};
    await report({ step: 'again', exists: before.exists, locked: before.locked,
      rows: rows.map((r) => [r.title, r.username]), password: e.password });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
unset TAVIX_E2E_PANEL_SCRIPT
e2e_start_app_script "$E2E_TMP/again.js"
E2E_EXPECT_SECS=150 e2e_expect '{"step":"again","exists":true,"locked":true,"rows":[["Mail","e2e-user"]],"password":"e2e-Pw-77x"}'
e2e_ok "a second start unlocks vault.json with the same password and finds the one entry"
e2e_wait_exit "$APP_PID" 20
