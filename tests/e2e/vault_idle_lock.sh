#!/usr/bin/env bash
# The vault's idle lock on the real clock, with the panel that showed a
# one-time code hidden: vaultLockMinutes 1, an entry with a code selected and
# its code on screen, the panel hidden with Esc. The hidden panel reads no
# more codes, so nothing keeps the vault in use: it locks on its own (the
# lock thread looks every 15 s, so within about 75 s), and the next show
# brings the lock view with the focus in its password box. Screenshots of
# the three views in the light theme are kept for review in $BUILD_DIR/e2e
# (vault_page.sh keeps the dark ones); the entry has a hidden field, so the
# main view shows a field row's buttons too.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/vault.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-420}
# The program lives through a slow key derivation in a debug build and the
# minute of idleness.
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-400}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

e2e_write_prefs '{"lang":"zh","theme":"light","vaultLockMinutes":1,"vaultClipClear":30}'

e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(2400);
  const entry = { id: '', title: 'Mail', username: 'idle-user', password: 'idle-Pw-5', url: '', note: '', group: '',
    tags: [], fav: false, totp: 'JBSWY3DPEHPK3PXP', fields: [{ name: 'PIN', value: '4321', hidden: true }] };
  try {
    await invoke('open_vault', {});
    await step('setup');
    await invoke('hide_vault', {});
    await invoke('vault_create', { password: 'idle master words', confirm: 'idle master words' });
    await invoke('vault_save', { entry });
    await invoke('open_vault', {});
    await step('main');
    // The panel is hidden now. vault_state reads the lock state without
    // counting as use; the limit is far beyond the minute and the lock
    // thread's 15 s.
    const t0 = Date.now();
    let s = await invoke('vault_state', {});
    while (!s.locked && Date.now() - t0 < 240000) {
      await sleep(1000);
      s = await invoke('vault_state', {});
    }
    await report({ step: 'idle', locked: s.locked, count: s.count });
    await report({ step: 'seconds', after: Math.round((Date.now() - t0) / 1000) });
    await invoke('open_vault', {});
    await step('reshown');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
vault_start_app_script "$E2E_TMP/script.js"

e2e_expect '{"step":"setup"}'
e2e_wait_for 30 "the vault panel" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
vault_wait 30 "the setup view" '{"vault":"setup","focus":"vt-setup-pw","code":false,"theme":"light"}'
vault_shot vault_setup_light
vault_mark
e2e_go setup

E2E_EXPECT_SECS=150 e2e_expect '{"step":"main"}'
e2e_wait_for 30 "the vault panel again" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
vault_wait 30 "the main view" '{"vault":"main"'
# ↓ selects the first row; its code comes up.
xdotool key Down
vault_wait 30 "the one-time code on screen" '{"vault":"main","focus":"vt-row on","code":true'
vault_shot vault_main_light
e2e_ok "an entry with its one-time code shown"
# Esc from the row to the search box, Esc again hides the panel.
xdotool key Escape
vault_wait 10 "the focus in the search box" '{"vault":"main","focus":"vt-q","code":true'
xdotool key Escape
e2e_wait_for 10 "the panel to hide" vault_gone
vault_mark
e2e_go main

E2E_EXPECT_SECS=300 e2e_expect '{"step":"idle",'
grep -qF 'E2E {"step":"idle","locked":true,"count":0}' "$APP_OUT" ||
  e2e_fail "the vault stayed unlocked with the panel hidden: $(grep -F '"step":"idle"' "$APP_OUT")"
e2e_ok "the vault locked while the panel that showed a code was hidden ($(grep -o '"after":[0-9]*' "$APP_OUT" | cut -d: -f2) s)"
e2e_expect '{"step":"reshown"}'
e2e_wait_for 30 "the vault panel once more" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
vault_wait 30 "the lock view on show" '{"vault":"lock","focus":"vt-lock-pw","code":false'
vault_shot vault_lock_light
e2e_ok "the show after the idle lock brings the lock view"
e2e_go reshown
e2e_wait_exit "$APP_PID" 20
