#!/usr/bin/env bash
# After the vault is locked, the program's own memory holds neither the
# master password nor an entry's password (the web engine's copies in this
# process are counted and bounded below). The dock page creates a vault, saves an
# entry, reads it back with vault_get, locks, unlocks, reads it again,
# changes the master password and locks: every secret crosses the page
# bridge, the dispatcher and the vault both ways. Then the program's own
# process is stopped and every readable mapping of it is searched
# (lib/mem_count.py, as root) for the three passwords, as UTF-8 and as
# UTF-16. The page script builds the passwords from pieces, so its own text,
# which the program keeps to run it, holds none of them.
# The process is also non-dumpable: its own user without CAP_SYS_PTRACE
# cannot open its memory, while it can a dumpable process's.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-400}
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-380}
e2e_enter_xvfb "$@"
e2e_setup
[ "$(id -u)" = 0 ] || { echo "skip [$E2E_NAME]: reading another process's memory needs root"; exit 0; }

# The passwords as the page builds them (the pieces below, joined).
MASTER='Tq8-master-Wz41-core'
MASTER2='Hn3-changed-Yb56-core'
ENTRY_PW='Jx7#pQ2@vLr9k'

e2e_write_prefs '{"lang":"zh","vaultLockMinutes":0}'
# The program runs without CAP_SYS_PTRACE, for the check of its dumpable
# state at the end.
REAL_BIN=$TAVIX_BIN
TAVIX_BIN="$E2E_TMP/tavixdock-nocap"
printf '#!/bin/sh\nexec capsh --drop=cap_sys_ptrace -- -c '"'"'exec "$0" "$@"'"'"' "%s" "$@"\n' "$REAL_BIN" >"$TAVIX_BIN"
chmod +x "$TAVIX_BIN"
e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(2400);
  const master = ['Tq8-mas', 'ter-Wz4', '1-core'].join('');
  const master2 = ['Hn3-chan', 'ged-Yb5', '6-core'].join('');
  const pw = ['Jx7#p', 'Q2@vL', 'r9k'].join('');
  try {
    await invoke('vault_create', { password: master, confirm: master });
    const id = await invoke('vault_save', { entry: { id: '', title: 'Core wipe', username: 'core-user',
      password: pw, url: '', note: '', group: '', tags: [], fav: false, totp: '',
      fields: [{ name: 'pin', value: pw, hidden: true }] } });
    const first = await invoke('vault_get', { id });
    const rows = await invoke('vault_rows', { query: '', group: '', favOnly: false });
    await invoke('vault_lock', {});
    await invoke('vault_unlock', { password: master });
    const again = await invoke('vault_get', { id });
    await invoke('vault_change_password', { old: master, new: master2, confirm: master2 });
    await invoke('vault_lock', {});
    const st = await invoke('vault_state', {});
    await step('locked', { same: first.password === pw && again.password === pw && again.fields[0].value === pw,
      rows: rows.length, locked: st.locked });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/script.js"
E2E_EXPECT_SECS=300 e2e_expect '{"step":"locked","same":true,"rows":1,"locked":true}'
e2e_ok "create, save, get, lock, unlock, get, change the password and lock through the page"

PID=$(pgrep -P "$APP_PID" | head -n 1)
[ -n "$PID" ] && [ -r "/proc/$PID/status" ] || e2e_fail "no program process under $APP_PID"

python3 "$E2E_ROOT/tests/e2e/lib/mem_count.py" "$PID" "$MASTER" "$MASTER2" "$ENTRY_PW" >"$E2E_TMP/counts.txt"
cp "$E2E_TMP/counts.txt" "$E2E_OUT/vault_core_wipe_counts.txt"
grep -v '^  at ' "$E2E_TMP/counts.txt" | sed 's/^/  /'
# What remains is the web engine's own, in this process (its UI side), and
# cannot be wiped from here: each page call the page sent, whole, about
# three times (the message as it came in over the engine's connection and
# as the engine's script value it was handed over in), and each reply
# script about twice (the engine's copy of the script and the message it
# went out in). The program's own copies (the payload, the parsed
# arguments, the answer and the script it built) are all wiped, so a
# password found anywhere else (form "other") is the program's, but for
# at most one piece of the engine's receive buffer, which keeps the tail
# of a recent message with its head overwritten.
# check <text> <times in page calls> <times in reply scripts>
check() {
  local line call script other
  line=$(grep -F " utf-8 $1 " "$E2E_TMP/counts.txt")
  call=$(sed 's/.* call=\([0-9]*\).*/\1/' <<<"$line")
  script=$(sed 's/.* script=\([0-9]*\).*/\1/' <<<"$line")
  other=$(sed 's/.* other=\([0-9]*\).*/\1/' <<<"$line")
  [ "$call" -le $(($2 * 3)) ] && [ "$script" -le $(($3 * 2)) ] && [ "$other" -le 1 ] ||
    e2e_fail "after the lock the program still holds $1 in more places than the engine's own copies:
$(cat "$E2E_TMP/counts.txt")"
  grep -q "^0 utf-16 $1 " "$E2E_TMP/counts.txt" || e2e_fail "$1 is held as UTF-16:
$(cat "$E2E_TMP/counts.txt")"
}
# The master password: twice in vault_create, once in vault_unlock, once
# as the old one in vault_change_password; never answered.
check "$MASTER" 4 0
check "$MASTER2" 2 0
# The entry's password and its field: twice in vault_save; twice in each
# of the two answers of vault_get.
check "$ENTRY_PW" 2 4
e2e_ok "after the lock no copy of the passwords is the program's own; the engine's remain (see the counts above)"

# Non-dumpable. The program, a control process and the checks all run
# without CAP_SYS_PTRACE (so the checks hold every capability the others
# hold, which the kernel asks of whoever opens another process's memory):
# the control's memory opens, the program's is refused.
capsh --drop=cap_sys_ptrace -- -c "exec sleep 300" &
OTHER=$!
E2E_PIDS+=("$OTHER")
nocap() { capsh --drop=cap_sys_ptrace -- -c "$1" 2>/dev/null; }
e2e_wait_for 10 "the control process" nocap "exec 3</proc/$OTHER/mem"
if nocap "exec 3</proc/$PID/mem"; then
  e2e_fail "the program's memory can be opened by its user without CAP_SYS_PTRACE: it is dumpable"
fi
e2e_ok "the program is not dumpable: its user cannot open its memory, as it can a dumpable process's"

e2e_go locked
e2e_wait_exit "$APP_PID" 30
# A clean exit of the non-dumpable program (the sanitizers' checks included).
[ "$E2E_RC" = 0 ] || e2e_fail "the program ended with code $E2E_RC"
e2e_ok "the program exits cleanly"
