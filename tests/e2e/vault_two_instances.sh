#!/usr/bin/env bash
# Two instances of the program on one configuration folder and one vault.
# A creates the vault and saves "base"; B starts and unlocks; A saves
# "fromA", then B saves "fromB", both answered. After A locks and unlocks,
# its vault holds all three (exported to CSV over a 0644 file, which ends
# 0600). Then B changes the master password and A saves once more: the save
# is refused with the program's text, vault.json keeps B's bytes, and a
# third start opens it with B's new password and finds the three entries.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-180} e2e_enter_xvfb "$@"
e2e_setup

cfg="$TAVIX_CONFIG_DIR"
e2e_write_prefs '{"lang":"zh"}'
refusal='口令库文件已在别处改动，用当前会话的密钥打不开（主密码可能已在另一个窗口修改，或文件已损坏），这次没有保存。请锁定后重新解锁再保存'

# The page scripts name the export files through @TMP@.
page() { e2e_page_script "$E2E_TMP/$1.js.in" && sed "s|@TMP@|$E2E_TMP|g" "$E2E_TMP/$1.js.in" >"$E2E_TMP/$1.js"; }

page a <<'JS'
(async () => {
  const { report, step } = e2ePage(2400);
  const pw = 'first master words';
  try {
    await invoke('vault_create', { password: pw, confirm: pw });
    const base = await invoke('vault_save', { entry: { id: '', title: 'base', password: 'p-base' } });
    await step('a-created', { base: typeof base });
    const a = await invoke('vault_save', { entry: { id: '', title: 'fromA', password: 'p-a' } });
    await step('a-saved', { id: typeof a });
    await invoke('vault_lock', {});
    await invoke('vault_unlock', { password: pw });
    const count = (await invoke('vault_state', {})).count;
    const exported = await invoke('vault_export_csv', { path: '@TMP@/a.csv', confirm: true });
    await step('a-relocked', { count, exported });
    try {
      await invoke('vault_save', { entry: { id: '', title: 'late in A', password: 'p-late' } });
      await report({ step: 'a-late', saved: true });
    } catch (e) {
      await report({ step: 'a-late', e: String(e) });
    }
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
page b <<'JS'
(async () => {
  const { report, step } = e2ePage(2400);
  try {
    await invoke('vault_unlock', { password: 'first master words' });
    await step('b-unlocked', { count: (await invoke('vault_state', {})).count });
    const b = await invoke('vault_save', { entry: { id: '', title: 'fromB', password: 'p-b' } });
    await step('b-saved', { id: typeof b });
    await invoke('vault_change_password', { old: 'first master words', new: 'second words!', confirm: 'second words!' });
    await report({ step: 'b-changed' });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
page c <<'JS'
(async () => {
  const { report } = e2ePage(10);
  try {
    let old = '';
    await invoke('vault_unlock', { password: 'first master words' }).catch((e) => { old = String(e); });
    await invoke('vault_unlock', { password: 'second words!' });
    const exported = await invoke('vault_export_csv', { path: '@TMP@/c.csv', confirm: true });
    await report({ step: 'c-opened', old, exported });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS

# The titles of an exported CSV, sorted, one line.
titles() {
  python3 - "$1" <<'PY'
import csv, io, sys
text = open(sys.argv[1], encoding="utf-8-sig").read()
rows = list(csv.DictReader(io.StringIO(text, newline="")))
print(" ".join(sorted(r["name"] for r in rows)))
PY
}

e2e_start_instance a 150
pid_a=${E2E_PIDS[-1]}
e2e_wait_instance a "$pid_a" 'E2E {"step":"a-created","base":"string"}' 60
e2e_start_instance b 150
pid_b=${E2E_PIDS[-1]}
e2e_wait_instance b "$pid_b" 'E2E {"step":"b-unlocked","count":1}' 60
e2e_ok "A created the vault with base; B unlocked it"

e2e_go_instance a "$pid_a" a-created
e2e_wait_instance a "$pid_a" 'E2E {"step":"a-saved","id":"string"}' 30
e2e_go_instance b "$pid_b" b-unlocked
e2e_wait_instance b "$pid_b" 'E2E {"step":"b-saved","id":"string"}' 30
e2e_ok "A saved fromA, then B saved fromB, both answered"

# The export lands over a file readable by all.
printf 'old,readable\r\n' >"$E2E_TMP/a.csv"
chmod 0644 "$E2E_TMP/a.csv"
e2e_go_instance a "$pid_a" a-saved
e2e_wait_instance a "$pid_a" 'E2E {"step":"a-relocked","count":3,"exported":3}' 60
[ "$(titles "$E2E_TMP/a.csv")" = "base fromA fromB" ] || e2e_fail "A's vault after lock and unlock: $(titles "$E2E_TMP/a.csv")"
e2e_ok "after locking and unlocking, A's vault holds base, fromA and fromB"
[ "$(stat -c %a "$E2E_TMP/a.csv")" = 600 ] || e2e_fail "the export over a 0644 file is $(stat -c %a "$E2E_TMP/a.csv")"
[ "$(stat -c %a "$cfg/vault.json")" = 600 ] || e2e_fail "vault.json is $(stat -c %a "$cfg/vault.json")"
e2e_ok "the export over a 0644 file and vault.json are 0600"

e2e_go_instance b "$pid_b" b-saved
e2e_wait_instance b "$pid_b" 'E2E {"step":"b-changed"}' 60
e2e_wait_exit "$pid_b" 20
[ "$E2E_RC" = 0 ] || e2e_fail "B ended with code $E2E_RC"
before=$(sha256sum <"$cfg/vault.json")
e2e_go_instance a "$pid_a" a-relocked
e2e_wait_instance a "$pid_a" "E2E {\"step\":\"a-late\",\"e\":\"$refusal\"}" 30
[ "$(sha256sum <"$cfg/vault.json")" = "$before" ] || e2e_fail "A's refused save changed vault.json"
e2e_ok "after B changed the password, A's save is refused with its text and vault.json keeps B's bytes"
e2e_wait_exit "$pid_a" 20
[ "$E2E_RC" = 0 ] || e2e_fail "A ended with code $E2E_RC"

e2e_start_instance c 150
pid_c=${E2E_PIDS[-1]}
e2e_wait_instance c "$pid_c" 'E2E {"step":"c-opened","old":"主密码不正确","exported":3}' 60
e2e_wait_exit "$pid_c" 20
[ "$(titles "$E2E_TMP/c.csv")" = "base fromA fromB" ] || e2e_fail "the vault under B's password: $(titles "$E2E_TMP/c.csv")"
e2e_ok "a third start opens the vault with B's new password only, holding base, fromA and fromB"
