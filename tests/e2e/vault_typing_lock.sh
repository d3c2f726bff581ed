#!/usr/bin/env bash
# Typing in the vault's entry form is use of the vault, and an idle lock
# saves the entry being typed first. With vaultLockMinutes 1: Ctrl+N in the
# panel, then a key every 2 s into the new entry's title for 90 s, past the
# minute: the vault stays unlocked all along and every key stays in the box.
# Then the typing stops (the panel still up, the form unsaved): the vault
# locks on its own, the page shows the lock view, and after an unlock the
# entry is there with all of its title. Screenshots of the form while typing
# and of the lock view after it, in the light theme, are kept in
# $BUILD_DIR/e2e.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/vault.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-540}
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-480}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

e2e_write_prefs '{"lang":"zh","theme":"light","vaultLockMinutes":1,"vaultClipClear":30}'

# Typed one key at a time, 2 s apart: 45 keys, 90 s.
TITLE='typed slowly past the minute, key by key...'

e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(2400);
  try {
    await invoke('vault_create', { password: 'typing master words', confirm: 'typing master words' });
    await invoke('open_vault', {});
    await step('main');
    // vault_state reads the lock state without counting as use. Every
    // second while the keys come: was the vault ever locked?
    let lockedWhileTyping = false;
    for (;;) {
      const m = await invoke('get_sync_meta', {});
      if (m.status === 'go-typed') {
        await report({ went: 'typed' });
        break;
      }
      if ((await invoke('vault_state', {})).locked) lockedWhileTyping = true;
      await sleep(1000);
    }
    await report({ step: 'typed', lockedWhileTyping });
    // The keys have stopped: the lock comes by itself (a minute, the lock
    // thread's 15 s, the page's save).
    const t0 = Date.now();
    let s = await invoke('vault_state', {});
    while (!s.locked && Date.now() - t0 < 240000) {
      await sleep(1000);
      s = await invoke('vault_state', {});
    }
    await report({ step: 'idle', locked: s.locked, after: Math.round((Date.now() - t0) / 1000) });
    await step('lockview');
    await invoke('vault_unlock', { password: 'typing master words' });
    const rows = await invoke('vault_rows', { query: '', group: '', favOnly: false });
    await report({ step: 'rows', rows: rows.map((r) => r.title) });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
vault_start_app_script "$E2E_TMP/script.js"

E2E_EXPECT_SECS=150 e2e_expect '{"step":"main"}'
e2e_wait_for 30 "the vault panel" vault_shown
e2e_wait_for 10 "the vault panel to take the focus" focus_vault
vault_wait 60 "the main view" '{"vault":"main"'
vault_mark
xdotool key ctrl+n
vault_wait 10 "a new entry's title box" '{"vault":"main","focus":"vt-f-title"'
e2e_go main

start=$(date +%s)
for ((i = 0; i < ${#TITLE}; i++)); do
  ch=${TITLE:i:1}
  if [ "$ch" = " " ]; then xdotool key space; else xdotool type -- "$ch"; fi
  # The user's pace, not a wait for the program.
  sleep 2
  [ "$i" -eq 20 ] && vault_shot vault_typing_light
done
typed_for=$(($(date +%s) - start))
vault_seen '{"vault":"lock"' && e2e_fail "the lock view came up while keys were typed"
vault_wait 5 "the main view still up with the focus in the title" '{"vault":"main","focus":"vt-f-title"'
e2e_go typed
e2e_expect '{"step":"typed",'
grep -qF 'E2E {"step":"typed","lockedWhileTyping":false}' "$APP_OUT" ||
  e2e_fail "the vault locked while the entry was typed"
e2e_ok "a key every 2 s for ${typed_for} s: the vault stayed unlocked"

E2E_EXPECT_SECS=300 e2e_expect '{"step":"idle",'
grep -qF 'E2E {"step":"idle","locked":true' "$APP_OUT" ||
  e2e_fail "the vault never locked after the typing stopped: $(grep -F '"step":"idle"' "$APP_OUT")"
e2e_ok "the typing stopped: the vault locked by itself ($(grep -o '"after":[0-9]*' "$APP_OUT" | cut -d: -f2) s later)"
vault_wait 30 "the lock view" '{"vault":"lock"'
vault_shot vault_after_typing_lock_light
e2e_go lockview
E2E_EXPECT_SECS=150 e2e_expect '{"step":"rows",'
expected=$(printf '{"step":"rows","rows":["%s"]}' "$TITLE")
grep -qF "E2E $expected" "$APP_OUT" ||
  e2e_fail "the typed entry is not in the vault after the lock: $(grep -F '"step":"rows"' "$APP_OUT")"
e2e_ok "the entry typed before the lock was saved whole"
e2e_wait_exit "$APP_PID" 20
