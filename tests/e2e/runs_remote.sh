#!/usr/bin/env bash
# A remote item through real ssh against sshd on 127.0.0.1 with throw-away
# keys: the client settings come from an `ssh` wrapper early in PATH (the
# program takes ssh from the absolute entries of PATH). The remote web
# server listens on all interfaces, so its address is stored with the host
# text in place of 0.0.0.0; the output lines are tagged "[run:远程]".
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb "$@"
e2e_setup

SSHD=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$SSHD" ] || e2e_fail "sshd is missing (scripts/install-deps.sh installs openssh-server)"
keys="$E2E_TMP/keys"
mkdir -p "$keys" "$E2E_TMP/bin"
ssh-keygen -q -t ed25519 -N '' -f "$keys/host" >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$keys/client" >/dev/null
cp "$keys/client.pub" "$keys/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
web=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$keys/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $keys/host
AuthorizedKeysFile $keys/authorized_keys
PidFile $keys/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
CFG
# The privilege separation folder that the system's service would make.
[ "$(id -u)" = 0 ] && mkdir -p /run/sshd
"$SSHD" -D -e -f "$keys/sshd_config" 2>"$E2E_TMP/sshd.log" &
E2E_PIDS+=("$!")
for i in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break; sleep 0.05; done

real_ssh=$(command -v ssh)
cat >"$E2E_TMP/bin/ssh" <<SH
#!/bin/sh
exec $real_ssh -F /dev/null -i $keys/client -o IdentitiesOnly=yes -o StrictHostKeyChecking=no \
  -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "\$@"
SH
chmod +x "$E2E_TMP/bin/ssh"
export PATH="$E2E_TMP/bin:$PATH"
user=$(id -un)

cat >"$E2E_TMP/dock.js" <<JS
(async () => {
  const report = (o) => invoke('__e2e_report', o);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    await invoke('save_item', { item: { id: 'rem', name: 'Remote', kind: 'remote', host: ' $user@127.0.0.1:$port ',
      command: ' /usr/bin/python3 -u -m http.server $web --bind 0.0.0.0 ' } });
    await invoke('start_item', { id: 'rem' });
    let s;
    for (let i = 0; i < 300; i++) {
      s = (await invoke('list_item_states', {})).rem;
      if (s && (s.healthy || (s.error && !s.running))) break;
      await sleep(50);
    }
    await report({ step: 'up', s });
    await invoke('stop_item', { id: 'rem' });
    for (let i = 0; i < 300; i++) {
      s = (await invoke('list_item_states', {})).rem;
      if (!s || !s.running) break;
      await sleep(50);
    }
    await report({ step: 'stopped', s });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_write_prefs '{"lang":"zh"}'
e2e_start_app_script "$E2E_TMP/dock.js"

e2e_wait_line "$APP_OUT" 'E2E {"step":"up"' 40
line=$(grep -F 'E2E {"step":"up"' "$APP_OUT")
case "$line" in *"\"running\":true,\"starting\":false,\"healthy\":true,\"port\":$web,\"url\":\"http://127.0.0.1:$web/\""*) ;;
  *) e2e_fail "remote run: $line (sshd: $(tail -5 "$E2E_TMP/sshd.log"))" ;; esac
grep -qF "[item] rem start: $E2E_TMP/bin/ssh -o BatchMode=yes -tt -p $port -- $user@127.0.0.1 /usr/bin/python3" "$APP_ERR" \
  || e2e_fail "ssh arguments: $(grep -F '[item] rem start' "$APP_ERR")"
grep -qF "[run:远程] Serving HTTP on 0.0.0.0 port $web" "$APP_ERR" || e2e_fail "no [run:远程] lines"
e2e_ok "remote item through ssh: healthy at http://127.0.0.1:$web/ (host text in place of 0.0.0.0)"

e2e_wait_line "$APP_OUT" 'E2E {"step":"stopped"' 20
for i in $(seq 200); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$web),0.2)" 2>/dev/null || break
  sleep 0.1
done
python3 -c "import socket; socket.create_connection(('127.0.0.1',$web),0.2)" 2>/dev/null \
  && e2e_fail "the remote server outlived the stop"
e2e_ok "stop ends the ssh session and the remote server with it"

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "exit code $E2E_RC"
