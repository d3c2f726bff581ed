#!/usr/bin/env bash
# The page bridge of the real program: a page's invoke() of a synchronous and
# an asynchronous command resolves, argument errors reject with the wrapped
# "invalid args …" text, an unknown name with "Command x not found". Pages
# from http://127.0.0.1 get no bridge and their tavixfile:/tavixthumb:
# requests are refused in a site window; program windows (the dock, a
# filesearch window) told to go to such a page stay on their own. A
# termination signal ends the program with code 0.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb "$@"
e2e_setup

www="$E2E_TMP/www"
mkdir -p "$www"
cat >"$www/probe.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>probe</title>
<script>
(async () => {
  const mh = window.webkit && window.webkit.messageHandlers;
  const res = {
    invoke: typeof window.invoke,
    reply: typeof window.__ipcReply,
    handler: !!(mh && mh.ipc),
  };
  res.fetch = await fetch('tavixfile://localhost/etc/hostname').then(r => 'status ' + r.status, () => 'failed');
  res.img = await new Promise((done) => {
    const i = new Image();
    i.onload = () => done('loaded');
    i.onerror = () => done('failed');
    i.src = 'tavixthumb://localhost/x.png';
  });
  res.app = await fetch('app://dock/bridge.js').then(r => 'status ' + r.status, () => 'failed');
  document.title = 'probe ' + JSON.stringify(res);
})();
</script>
HTML
cat >"$www/inside.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>inside</title>
<script>
(async () => {
  const mh = window.webkit && window.webkit.messageHandlers;
  const h = mh && mh.ipc;
  const res = { invoke: typeof window.invoke, handler: !!h };
  if (h) {
    h.postMessage({ id: 1, cmd: '__e2e_report', args: '{"leak":true}' });
    h.postMessage({ id: 2, cmd: 'quit', args: '{}' });
  }
  // The program's relay listens for this event only on its own pages.
  document.dispatchEvent(new CustomEvent('__tavix_ipc', { detail: [3, '__e2e_report', '{"leak":true}'] }));
  document.dispatchEvent(new CustomEvent('__tavix_ipc', { detail: [4, 'quit', '{}'] }));
  res.img = await new Promise((done) => {
    const i = new Image();
    i.onload = () => done('loaded');
    i.onerror = () => done('failed');
    i.src = 'tavixfile://localhost/etc/hostname';
  });
  document.title = 'inside ' + JSON.stringify(res);
})();
</script>
HTML

port=$(e2e_free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=("$!")
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$port/probe.html" >/dev/null && break
  sleep 0.1
done

cat >"$E2E_TMP/dock.js" <<JS
(async () => {
  const report = (o) => invoke('__e2e_report', o);
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  await report({ bridge: typeof window.invoke, listen: typeof window.listen });
  await report({ sync: await settle(invoke('__test_echo', { text: 'h\u00e9llo "1"\nline2' })) });
  await report({ async: await settle(invoke('__test_echo_async', { text: 'async' })) });
  await report({ badType: await settle(invoke('__test_echo', { text: 5 })) });
  await report({ missing: await settle(invoke('__test_echo', {})) });
  await report({ unknown: await settle(invoke('x', {})) });
  await report({ caseMatters: await settle(invoke('Quit', {})) });
  const n = [...Array(50).keys()].map(String);
  const back = await Promise.all(n.map((t) => invoke('__test_echo_async', { text: t })));
  await report({ concurrent: back.join() === n.join() });
  const seen = [];
  const unlisten = listen('e2e-ping', (p, e) => seen.push([e, p]));
  await new Promise((done) => {
    const stop = listen('e2e-pong', () => { stop(); done(); });
    invoke('__e2e_emit', { event: 'e2e-ping', payload: { n: 1, s: '</script>' } })
      .then(() => { unlisten(); return invoke('__e2e_emit', { event: 'e2e-ping', payload: { n: 2 } }); })
      .then(() => invoke('__e2e_emit', { event: 'e2e-pong', payload: null }));
  });
  await report({ events: seen });
  await report({ fileFetch: await fetch('tavixfile://localhost/nothing').then((r) => 'answered', () => 'failed') });
  // Waits until the test has seen the navigation refused and said so (e2e_go),
  // and tells it the go was taken.
  const waitGo = "async (name) => { for (let i = 0; i < 1200; i++) {" +
    " const m = await invoke('get_sync_meta', {});" +
    " if (m.status === 'go-' + name) { await invoke('__e2e_report', { went: name }); return; }" +
    " await new Promise((r) => setTimeout(r, 50)); } }";
  // Another program window, told to go to an http page, stays on its own and
  // reports from there (the eval repeats until its page has the bridge).
  // (The program builds its panels ahead once the dock has loaded: when it
  // got there first, the file-search panel's own window is the one told.)
  await invoke('__test_open_window', { label: 'filesearch', page: 'index.html' }).catch((e) => {
    if (!/already exists/.test(String(e))) throw e;
  });
  const go = "if (typeof invoke === 'function' && !window.__navTried) { window.__navTried = true;" +
    " location.href = 'http://127.0.0.1:$port/inside.html';" +
    " (" + waitGo + ")('nav-filesearch').then(() => invoke('__e2e_report', { filesearchStays: location.protocol })); }";
  for (let i = 0; i < 30; i++) {
    await invoke('__test_eval', { label: 'filesearch', script: go }).catch(() => {});
    await new Promise((r) => setTimeout(r, 200));
  }
  await report({ phase: 'navigate' });
  location.href = 'http://127.0.0.1:$port/inside.html';
  await (0, eval)(waitGo)('nav-dock');
  report({ dockStays: location.protocol });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
export TAVIX_EXTRA_WINDOW="http://127.0.0.1:$port/probe.html"
e2e_start_app

expect() { e2e_wait_line "$APP_OUT" "E2E $1" 30; }
expect '{"bridge":"function","listen":"function"}'
expect '{"sync":{"ok":"héllo \"1\"\nline2"}}'
e2e_ok "synchronous command resolves"
expect '{"async":{"ok":"async"}}'
e2e_ok "asynchronous command resolves"
expect '{"badType":{"err":"invalid args `text` for command `__test_echo`: '
expect '{"missing":{"err":"invalid args `text` for command `__test_echo`: command __test_echo missing required key text"}}'
e2e_ok "argument errors reject with the wrapped text"
expect '{"unknown":{"err":"Command x not found"}}'
expect '{"caseMatters":{"err":"Command Quit not found"}}'
e2e_ok "unknown names reject with Command … not found"
expect '{"concurrent":true}'
expect '{"events":[["e2e-ping",{"n":1,"s":"</script>"}]]}'
e2e_ok "emitted events reach listeners, and not after unlisten"
expect '{"fileFetch":"answered"}'
e2e_ok "50 concurrent calls each get their own answer; the dock page reaches tavixfile:"

expect 'title e2e-extra probe {"invoke":"undefined","reply":"undefined","handler":false,"fetch":"failed","img":"failed","app":"failed"}'
grep -q "refused a tavix.*: request from http: page in window e2e-extra" "$APP_ERR" || e2e_fail "site window's scheme request not refused"
e2e_ok "a site window from http://127.0.0.1 has no bridge and cannot load tavixfile:/tavixthumb:"

e2e_wait_line "$APP_ERR" "cancelled a navigation to http: in window filesearch" 30
e2e_go nav-filesearch
expect '{"filesearchStays":"app:"}'
e2e_wait_line "$APP_ERR" "cancelled a navigation to http: in window dock" 30
e2e_go nav-dock
expect '{"dockStays":"app:"}'
grep -q '"leak":true' "$APP_OUT" && e2e_fail "a call from an http page reached the program"
grep -q "GET /inside.html" "$E2E_TMP/http.log" && e2e_fail "a program window loaded the http page"
e2e_ok "program windows told to go to an http page stay on their own pages"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "termination runs the exit request and ends with code 0"
