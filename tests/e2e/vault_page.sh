#!/usr/bin/env bash
# The vault page on the real program, driven by keys: open_vault shows the
# setup view; the master password typed twice with Enter creates the vault;
# Ctrl+N with a title, a user name and a password, then Esc twice, stores one
# entry as the panel hides; on the next show Enter copies the password
# (xclip -o) and Ctrl+L locks. Then the file dialog of an unpinned vault
# panel: while "导入口令库" is up the panel stays mapped, Escape closes the
# dialog with the panel still shown, and a click on another window hides it.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-400}
# The program lives through a slow key derivation in a debug build.
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-360}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

e2e_write_prefs '{"lang":"zh","vaultClipClear":30}'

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
    await report({ step: 'picking' });
    const picked = await invoke('vault_pick_file', { kind: 'import' });
    await step('picked', { picked });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/script.js"
clip_out() { xclip -selection clipboard -o 2>/dev/null || true; }
vault_shown() { xdotool search --onlyvisible --name '^密码$' 2>/dev/null | head -n 1 | grep -q .; }
vault_wid() { xdotool search --onlyvisible --name '^密码$' 2>/dev/null | head -n 1; }
# Screenshots of the views, kept for review.
shot() { import -window "$(vault_wid)" "$E2E_OUT/vault_page_$1.png" 2>/dev/null || e2e_fail "no screenshot of $1"; }
focus_vault() {
  local w
  w=$(vault_wid)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]
}

e2e_expect '{"step":"opened"}'
e2e_go opened
e2e_wait_for 20 "the vault panel" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
# The page puts the focus into the first setup box once its view is decided.
e2e_wait_line "$APP_ERR" "[vault] page Finished at" 30
shot setup
xdotool type --delay 30 'e2e master words'
xdotool key Return
xdotool type --delay 30 'e2e master words'
shot typed
xdotool key Return
# The key derivation is slow on purpose, slower still in a debug build.
E2E_EXPECT_SECS=150 e2e_expect '{"step":"created"}'
e2e_ok "open_vault shows the setup view; the password twice and Enter create the vault"
e2e_go created

xdotool key ctrl+n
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
shot main
e2e_go reopened
xdotool key ctrl+l
E2E_EXPECT_SECS=150 e2e_expect '{"step":"locked"}'
e2e_ok "Ctrl+L locks the vault"
shot lock
e2e_wait_for 10 "the vault panel to have the focus" focus_vault
e2e_go locked

# The file dialog of the unpinned panel takes the focus; the panel stays.
e2e_expect '{"step":"picking"}'
e2e_wait_for 20 "the import dialog" sh -c "xdotool search --onlyvisible --name '^导入口令库\$' >/dev/null"
e2e_wait_for 10 "the dialog to take the focus" sh -c "w=\$(xdotool search --onlyvisible --name '^导入口令库\$' | head -n 1); xdotool windowactivate --sync \$w 2>/dev/null; [ \"\$(xdotool getactivewindow 2>/dev/null)\" = \$w ]"
vault_shown || e2e_fail "the vault panel went away as the dialog took the focus"
xdotool key Escape
e2e_expect '{"step":"picked","picked":null}'
vault_shown || e2e_fail "the vault panel is gone after the dialog closed"
e2e_ok "the panel's own file dialog does not hide it"
e2e_activate_other
e2e_wait_for 10 "the vault panel to hide on a real focus loss" sh -c '! xdotool search --onlyvisible --name "^密码\$" | grep -q .'
e2e_ok "a click on another window after the dialog hides the panel"
e2e_go picked
e2e_wait_exit "$APP_PID" 20
