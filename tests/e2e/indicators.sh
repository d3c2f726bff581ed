#!/usr/bin/env bash
# Indicator items and tile clicks in the real program, with real node and
# curl against loopback Python servers: a script that ticks host.http.get and
# sets its dot shows it within 7 s and takes a click; a host killed with
# SIGKILL records its exit and comes back 5 s later; a syntax error turns the
# dot red for good; test_indicator reports lines and the dot; host.request
# opens a site window; file: and an unverified TLS peer fail, "insecure"
# passes; a local service is started, waited for and opened once for two
# clicks. Then, started again with no node to be found, test_indicator
# answers the node-missing text with no lines.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup
command -v node >/dev/null || { echo "skip [$E2E_NAME]: no node"; exit 0; }

read -r HTTP_PORT TLS_PORT SVC_PORT < <(e2e_free_port 3)
REQ_LOG="$E2E_TMP/requests.log"
cat >"$E2E_TMP/server.py" <<'PY'
import http.server, ssl, sys
port, log, cert = int(sys.argv[1]), sys.argv[2], (sys.argv[3] if len(sys.argv) > 3 else None)
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        body = b"hello"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", port), H)
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert + ".crt", cert + ".key")
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
s.serve_forever()
PY
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 \
  -keyout "$E2E_TMP/tls.key" -out "$E2E_TMP/tls.crt" >/dev/null 2>&1
python3 "$E2E_TMP/server.py" "$HTTP_PORT" "$REQ_LOG" & E2E_PIDS+=($!)
python3 "$E2E_TMP/server.py" "$TLS_PORT" "$E2E_TMP/tls.log" "$E2E_TMP/tls" & E2E_PIDS+=($!)

e2e_page_script "$E2E_TMP/dock.js" <<JS
(async () => {
  const { report, sleep, step } = e2ePage(600);
  const state = async (id) => (await invoke('list_item_states', {}))[id];
  const until = async (id, pred, ms) => {
    const t0 = Date.now();
    let s;
    while (Date.now() - t0 < ms) {
      s = await state(id);
      if (s && pred(s)) break;
      await sleep(50);
    }
    return { ms: Date.now() - t0, s };
  };
  const base = 'http://127.0.0.1:$HTTP_PORT';
  const ind = (id, script) => invoke('save_item', { item: { id, name: id, kind: 'indicator', script } });
  try {
    const t0 = Date.now();
    await ind('dot', [
      'host.onTick(async () => {',
      '  const r = await host.http.get("' + base + '/tick");',
      '  host.setIndicator({ color: "#3fb950", text: r.body });',
      '});',
      'host.onClick(async () => { await host.http.get("' + base + '/click"); });',
    ].join('\\n'));
    await ind('bad', 'let = ;');
    await ind('win', 'await host.request("' + base + '/win");');
    await ind('net', [
      'const out = [];',
      'try { await host.http.get("file:///etc/hostname"); out.push("file ok"); } catch (e) { out.push("file failed"); }',
      'try { await host.http.get("https://127.0.0.1:$TLS_PORT/"); out.push("tls ok"); } catch (e) { out.push("tls failed"); }',
      'try { const r = await host.http.get("https://127.0.0.1:$TLS_PORT/", { insecure: true }); out.push("insecure " + r.status); }',
      'catch (e) { out.push("insecure failed " + e.message); }',
      'host.setIndicator({ text: out.join(",") });',
    ].join('\\n'));
    const lit = await until('dot', (s) => s.color === '#3fb950', 10000);
    await step('lit', { ms: Date.now() - t0, color: lit.s.color, text: lit.s.text });
    const clicked = await invoke('open_item', { id: 'dot' });
    await step('clicked', { answer: clicked });
    const bad = await until('bad', (s) => s.color === '#f85149', 5000);
    const net = await until('net', (s) => s.text.startsWith('file'), 10000);
    await step('others', { bad: { color: bad.s.color, text: bad.s.text, running: bad.s.running }, net: net.s.text });
    const died = await until('dot', (s) => s.error.startsWith('node 已退出'), 5000);
    const back = await until('dot', (s) => s.running && s.error === '', 9000);
    await step('killed', { error: died.s.error, back: back.s.running, ms: back.ms });
    const t = await invoke('test_indicator', { script: 'host.setIndicator({ color: "#123456", text: "t" });\\nhost.log("hi")', name: 'T' });
    await step('tested', { t });
    await invoke('save_item', { item: { id: 'svc', name: 'Svc', kind: 'local', command: 'sleep 1; exec python3 -u -m http.server $SVC_PORT --bind 127.0.0.1' } });
    const first = invoke('open_item', { id: 'svc' });
    // The second click comes while the first one's service is starting.
    await until('svc', (s) => s.running, 20000);
    const second = await invoke('open_item', { id: 'svc' });
    await step('service', { first: await first, second });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
cfg="$TAVIX_CONFIG_DIR"
mkdir -p "$cfg" && printf '{"lang":"zh"}' >"$cfg/prefs.json"
e2e_start_app

expect() { e2e_wait_line "$APP_OUT" "E2E $1" 40; }
line_of() { grep -F "E2E {\"step\":\"$1\"" "$APP_OUT" | tail -n 1; }
host_pids() { grep -o '\[host\] node [^ ]* (pid [0-9]*)' "$APP_ERR" | grep -o '[0-9]*)$' | tr -d ')'; }

expect '{"step":"lit"'
line=$(line_of lit)
ms=$(echo "$line" | sed 's/.*"ms":\([0-9]*\).*/\1/')
case "$line" in *'"color":"#3fb950","text":"hello"'*) ;; *) e2e_fail "dot: $line" ;; esac
[ "$ms" -le 7000 ] || e2e_fail "dot lit after ${ms} ms"
grep -qx '/tick' "$REQ_LOG" || e2e_fail "the server saw no tick"
e2e_ok "a ticking script's colour and text after ${ms} ms"
e2e_go lit

expect '{"step":"clicked"'
line_of clicked | grep -qF '"answer":""' || e2e_fail "open_item: $(line_of clicked)"
e2e_wait_for 20 "the click handler to run" grep -qx '/click' "$REQ_LOG"
e2e_ok "a tile click reaches onClick and resolves \"\""
e2e_go clicked

expect '{"step":"others"'
line=$(line_of others)
case "$line" in *'"bad":{"color":"#f85149","text":"脚本错误","running":false}'*) ;; *) e2e_fail "syntax error: $line" ;; esac
case "$line" in *'"net":"file failed,tls failed,insecure 200"'*) ;; *) e2e_fail "requests: $line" ;; esac
e2e_wait_for 20 "host.request to open a window" grep -qx '/win' "$REQ_LOG"
e2e_ok "syntax error red; file: and unverified TLS refused, insecure passes; host.request opens a window"
# Kill the dot's host hard.
before=$(host_pids | wc -l)
dot_pid=$(pgrep -f -- 'indicator-host.js --name dot --cwd' | head -n 1)
[ -n "$dot_pid" ] || e2e_fail "no host for the dot"
kill -9 "$dot_pid"
e2e_go others

expect '{"step":"killed"'
line=$(line_of killed)
case "$line" in *'"error":"node 已退出（代码 未知）"'*'"back":true'*) ;; *) e2e_fail "kill: $line" ;; esac
ms=$(echo "$line" | sed 's/.*"ms":\([0-9]*\).*/\1/')
[ "$(host_pids | wc -l)" -gt "$before" ] || e2e_fail "no new host"
# The syntax error's host was never started again.
bad_starts=$(pgrep -fc -- 'indicator-host.js --name bad --cwd' || true)
[ "$bad_starts" = 0 ] || e2e_fail "the failed script runs again"
e2e_ok "a killed host records its exit and is back after ${ms} ms"
e2e_go killed

expect '{"step":"tested"'
line=$(line_of tested)
case "$line" in *'"t":{"lines":["宿主已就绪","hi"],"error":"","color":"#123456","blink":false,"text":"t"}'*) ;;
  *) e2e_fail "test_indicator: $line" ;; esac
e2e_ok "test_indicator returns lines, colour and text"
e2e_go tested

expect '{"step":"service"'
line=$(line_of service)
case "$line" in *'"first":"site-'*'"second":""'*) ;; *) e2e_fail "service: $line" ;; esac
n=$(grep -c '\[item\] svc start:' "$APP_ERR" || true)
[ "$n" = 1 ] || e2e_fail "$n service starts"
e2e_ok "open_item starts, waits for and opens a service once for two clicks"
e2e_go service

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "exit code $E2E_RC"

# Again with a PATH that leads to no node (and no version manager in reach).
if [ -e /usr/local/bin/node ] || [ -d "$HOME/.nvm" ]; then
  echo "skip [$E2E_NAME]: a node outside PATH"; exit 0
fi
cat >"$E2E_TMP/dock2.js" <<'JS'
(async () => {
  try {
    const status = await invoke('node_status', {});
    const t = await invoke('test_indicator', { script: 'host.log(1)' });
    await invoke('__e2e_report', { step: 'nonode', status, t });
  } catch (e) {
    await invoke('__e2e_report', { step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock2.js"
APP_OUT="$E2E_TMP/app2.out"
APP_ERR="$E2E_TMP/app2.err"
timeout -k 3 60 env PATH=/nonexistent NVM_DIR=/nonexistent FNM_DIR=/nonexistent "$TAVIX_BIN" >"$APP_OUT" 2>"$APP_ERR" &
APP_PID=$!
E2E_PIDS+=("$APP_PID")
expect '{"step":"nonode"'
line=$(line_of nonode)
case "$line" in *'"status":null,"t":{"lines":[],"error":"没有找到 node.exe —— 指示器需要目标机器安装 Node.js（其余四种图标不需要）"'*) ;;
  *) e2e_fail "without node: $line" ;; esac
e2e_ok "without node: node_status null, test_indicator gives the message and no lines"
e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "exit code $E2E_RC"
