#!/usr/bin/env bash
# The vault's copies on the real X clipboard, with xclip as the other
# program and vaultClipClear 2: a password copied by the page reads back with
# `xclip -o`, offers x-kde-passwordManagerHint while it is there, makes no
# history entry and is gone within the delay's bound; a username copy stays
# (as the program's own write it makes no history entry either); a password
# copy is gone at once when the vault locks; and vault_pick_file {kind: "import"} shows the dialog titled
# "导入口令库", which Escape answers with null.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

e2e_write_prefs '{"lang":"zh","vaultClipClear":2}'

e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(1200);
  try {
    await invoke('vault_create', { password: 'e2e master words', confirm: 'e2e master words' });
    const id = await invoke('vault_save', {
      entry: { id: '', title: 'Mail', username: 'e2e-user-name', password: 'e2e-Secret-Pw-42' },
    });
    await invoke('vault_copy', { id, field: 'password' });
    await step('password-copied');
    await report({ step: 'history', texts: (await invoke('list_clipboard', {})).map((r) => r.text) });
    await step('password-gone');
    await invoke('vault_copy', { id, field: 'username' });
    await step('username-copied');
    await step('history-user', { texts: (await invoke('list_clipboard', {})).map((r) => r.text) });
    await invoke('vault_copy', { id, field: 'password' });
    await step('password-again');
    await invoke('vault_lock', {});
    await step('locked');
    const picked = await invoke('vault_pick_file', { kind: 'import' });
    await report({ step: 'picked', picked });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/script.js"
clip_out() { xclip -selection clipboard -o "$@" 2>/dev/null || true; }
clip_is() { [ "$(clip_out)" = "$1" ]; }
clip_empty() { [ -z "$(clip_out)" ]; }
e2e_wait_detail() { printf ' (clipboard: %s)' "$(clip_out)"; }

e2e_expect '{"step":"password-copied"}'
clip_is 'e2e-Secret-Pw-42' || e2e_fail "xclip -o after the password copy: $(clip_out)"
clip_out -t TARGETS | grep -qx 'x-kde-passwordManagerHint' || e2e_fail "no password-manager hint: $(clip_out -t TARGETS)"
[ "$(clip_out -t x-kde-passwordManagerHint)" = "secret" ] || e2e_fail "the hint does not say secret"
e2e_ok "a copied password is on the clipboard, marked secret"
e2e_go password-copied
e2e_expect '{"step":"history"'
grep -q 'e2e-Secret-Pw-42' <(grep '"step":"history"' "$APP_OUT") && e2e_fail "the password is in the history"
e2e_ok "the password copy made no history entry"
# vaultClipClear 2: gone well within three seconds of the copy.
e2e_wait_for 3 "the password to leave the clipboard" clip_empty
e2e_ok "the password left the clipboard after the delay"
e2e_go password-gone

e2e_expect '{"step":"username-copied"}'
clip_is 'e2e-user-name' || e2e_fail "xclip -o after the username copy: $(clip_out)"
e2e_go username-copied
# Written as the program's own copy, like every vault copy: not kept.
e2e_expect '{"step":"history-user","texts":[]}'
# Past the delay the username is still there: it was not armed.
deadline=$(( $(date +%s) + 4 ))
while [ "$(date +%s)" -lt "$deadline" ]; do
  clip_is 'e2e-user-name' || e2e_fail "the username left the clipboard: $(clip_out)"
  sleep 0.2
done
e2e_ok "a username copy stays"
e2e_go history-user

e2e_expect '{"step":"password-again"}'
clip_is 'e2e-Secret-Pw-42' || e2e_fail "xclip -o after the second password copy: $(clip_out)"
e2e_go password-again
e2e_expect '{"step":"locked"}'
e2e_wait_for 2 "the password to leave the clipboard at the lock" clip_empty
e2e_ok "locking the vault takes the password back at once"
e2e_go locked

e2e_wait_for 20 "the import dialog" sh -c "xdotool search --onlyvisible --name '^导入口令库\$' >/dev/null"
wid=$(xdotool search --onlyvisible --name '^导入口令库$' | head -n 1)
# Keys go to the focused window: typed events sent to a window GTK drops.
e2e_wait_for 10 "the import dialog to take the focus" sh -c "xdotool windowactivate --sync $wid 2>/dev/null; [ \"\$(xdotool getactivewindow 2>/dev/null)\" = $wid ]"
xdotool key Escape
e2e_expect '{"step":"picked","picked":null}'
e2e_ok "vault_pick_file shows 导入口令库, and Escape answers null"
e2e_wait_exit "$APP_PID" 20
