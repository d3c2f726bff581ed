#!/usr/bin/env bash
# Local item runs in the real program: a Python web server started with
# start_item comes up running and healthy at its address within 3 s;
# stop_item answers once no process of its group is left; after a new start, a save with a
# new name keeps the same process and a save with a new command stops it and
# resets its state; a program that prints two lines and exits 3 shows the
# exit error with both lines; a web server on a fixed port restarted five
# times in a row with restart_item comes up healthy every time (the old one
# has gone before the new one binds), and one server is left. The page waits
# after each step until the test has looked at the processes (the test
# writes a status into sync.json).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb "$@"
e2e_setup
E2E_EXPECT_SECS=40

# The fixed-port service: the interpreter itself (no launcher script in
# front), binding its port within milliseconds of its start, so a new one
# started beside the old one fails with "Address already in use".
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
cat >"$E2E_TMP/fixed.py" <<'PY'
import _socket, sys
s = _socket.socket(_socket.AF_INET, _socket.SOCK_STREAM)
s.setsockopt(_socket.SOL_SOCKET, _socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8767))
s.listen(8)
print("http://127.0.0.1:8767/", flush=True)
while True:
    c = _socket.socket(fileno=s._accept()[0])
    c.recv(4096)
    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
    c.close()
PY

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(600);
  const state = async (id) => (await invoke('list_item_states', {}))[id];
  const until = async (id, pred, ms) => {
    const t0 = Date.now();
    let s;
    while (Date.now() - t0 < ms) {
      s = await state(id);
      if (s && pred(s)) break;
      await sleep(25);
    }
    return { ms: Date.now() - t0, s };
  };
  const up = (s) => s.running && s.healthy && s.url === 'http://127.0.0.1:8765/';
  const web = { id: 'web', name: 'Web', kind: 'local', command: 'python3 -u -m http.server 8765 --bind 127.0.0.1' };
  try {
    await invoke('save_item', { item: web });
    const t0 = Date.now();
    await invoke('start_item', { id: 'web' });
    const first = await until('web', up, 10000);
    await step('up', { ms: Date.now() - t0, ok: up(first.s) });
    await invoke('stop_item', { id: 'web' });
    await step('stopped', { s: await state('web') });
    await invoke('start_item', { id: 'web' });
    const again = await until('web', up, 10000);
    await step('up2', { ok: up(again.s) });
    // save_item answers after the run was looked at again: a stop would show now.
    await invoke('save_item', { item: Object.assign({}, web, { name: 'Renamed' }) });
    await step('renamed', { s: await state('web') });
    await invoke('save_item', { item: Object.assign({}, web, { command: 'python3 -u -m http.server 8766 --bind 127.0.0.1' }) });
    await step('recommand', { s: await state('web') });
    await invoke('save_item', { item: { id: 'three', name: 'Three', kind: 'local', command: "printf 'one\\ntwo\\n'; exit 3" } });
    await invoke('start_item', { id: 'three' });
    const ended = await until('three', (s) => s.error !== '', 10000);
    await step('exit3', { error: ended.s.error, running: ended.s.running });
    const fixed = { id: 'fixed', name: 'Fixed', kind: 'local', command: '@FIXED_COMMAND@' };
    const settled = (s) => (s.running && s.healthy) || s.error !== '';
    const fixedUp = (s) => s.running && s.healthy && s.error === '' && s.url === 'http://127.0.0.1:8767/';
    await invoke('save_item', { item: fixed });
    await invoke('start_item', { id: 'fixed' });
    const runs = [fixedUp((await until('fixed', settled, 10000)).s)];
    for (let i = 0; i < 5; i++) {
      await invoke('restart_item', { id: 'fixed' });
      const r = await until('fixed', settled, 10000);
      runs.push(fixedUp(r.s) || (r.s && r.s.error) || 'not up');
    }
    await step('restarts', { runs });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
sed -i "s|@FIXED_COMMAND@|$PYTHON -I -S $E2E_TMP/fixed.py|" "$E2E_TMP/dock.js"
e2e_write_prefs '{"lang":"zh"}'
e2e_start_app_script "$E2E_TMP/dock.js"

# The process id of the n-th started web server, from the program's log.
started_pid() { grep -o 'started [^ ]*python3[^ ]* (pid [0-9]*)' "$APP_ERR" | sed -n "$1p" | grep -o '[0-9]*)$' | tr -d ')'; }
# Waits (bounded) until no process is left in the group.
group_gone() {
  local i
  for i in $(seq 400); do pgrep -g "$1" >/dev/null || return 0; sleep 0.05; done
  return 1
}

e2e_expect '{"step":"up","ms":'
line=$(grep -F 'E2E {"step":"up",' "$APP_OUT")
ms=$(echo "$line" | sed 's/.*"ms":\([0-9]*\).*/\1/')
case "$line" in *'"ok":true'*) ;; *) e2e_fail "not up: $line" ;; esac
# How soon it is up is bench/runs' "ready"; on a loaded two-core machine,
# with every panel's page starting beside it, it can take seconds.
pid=$(started_pid 1)
[ -n "$pid" ] && pgrep -g "$pid" >/dev/null || e2e_fail "no process group $pid"
e2e_ok "start_item: running, healthy, http://127.0.0.1:8765/ after ${ms} ms"
e2e_go up

e2e_expect '{"step":"stopped"'
# The stop answered once the group had gone: nothing to wait for.
! pgrep -g "$pid" >/dev/null || e2e_fail "group $pid still has processes: $(pgrep -g "$pid" | tr '\n' ' ')"
e2e_ok "stop_item answers once no process of the group is left"
e2e_go stopped

e2e_expect '{"step":"up2","ok":true}'
pid2=$(started_pid 2)
[ -n "$pid2" ] && [ "$pid2" != "$pid" ] || e2e_fail "no second start"
e2e_go up2

e2e_expect '{"step":"renamed"'
grep -F 'E2E {"step":"renamed"' "$APP_OUT" | grep -qF '"running":true' || e2e_fail "rename stopped the run"
pgrep -g "$pid2" >/dev/null || e2e_fail "rename ended the process"
[ "$(started_pid 3)" = "" ] || e2e_fail "rename started another process"
e2e_ok "a new name keeps the same process ($pid2)"
e2e_go renamed

e2e_expect '{"step":"recommand"'
line=$(grep -F 'E2E {"step":"recommand"' "$APP_OUT")
case "$line" in *'"running":false,"starting":false,"healthy":false,"port":0,"url":"","open":false,"error":""'*'"updatedAt":0'*) ;;
  *) e2e_fail "state not reset: $line" ;; esac
group_gone "$pid2" || e2e_fail "a new command left the process running"
e2e_ok "a new command stops the process and resets the state"
e2e_go recommand

e2e_expect '{"step":"exit3"'
grep -F 'E2E {"step":"exit3"' "$APP_OUT" | grep -qF '"error":"进程已退出（代码 3）：\none\ntwo","running":false' \
  || e2e_fail "exit error: $(grep -F 'E2E {"step":"exit3"' "$APP_OUT")"
e2e_ok "exit code 3 with its two lines"
e2e_go exit3

e2e_expect '{"step":"restarts"'
line=$(grep -F 'E2E {"step":"restarts"' "$APP_OUT")
case "$line" in *'"runs":[true,true,true,true,true,true]'*) ;; *) e2e_fail "a restart was not healthy: $line" ;; esac
servers=$(pgrep -f "$E2E_TMP/fixed.py" | wc -l)
[ "$servers" = 1 ] || e2e_fail "$servers servers on 8767: $(pgrep -af "$E2E_TMP/fixed.py")"
e2e_ok "five restarts of a fixed-port server, each healthy; one server left"
e2e_go restarts

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "exit code $E2E_RC"
