#!/usr/bin/env bash
# Local files through tavixfile: in the real program. The program's page is
# opened in windows labelled "filesearch", "medialib" (its media root set in
# prefs.json) and "settings"; each loads a picture by its encoded absolute
# path. The first two show it (naturalWidth > 0) and fetch it as image/png;
# the settings window and the dock's own window are refused with 403 and the
# text the pages are given for a window the scheme does not serve.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb "$@"
e2e_setup

pics="$E2E_TMP/my pictures"
mkdir -p "$pics" "$TAVIX_CONFIG_DIR"
convert -size 7x5 xc:'#20a040' "$pics/green dot.png"
e2e_write_prefs "$(printf '{"mediaRoots":[{"name":"pics","path":"%s"}]}' "$pics")"

cat >"$E2E_TMP/dock.js" <<JS
(async () => {
  const file = 'tavixfile://localhost/' + encodeURIComponent('$pics/green dot.png');
  // The program's pages share one web process, whose image cache would give a
  // later window the picture an earlier one loaded without asking the
  // program: each window asks for its own address (the query is not part of
  // the path).
  const src = (label) => file + '?' + label;
  // Runs in a window's page until that page is ready and has the bridge: the
  // picture as an image and as a fetch, reported, then an event for the dock.
  const probe = (label) => '(' + (async (label, src) => {
    if (window.__e2eProbed || document.readyState !== 'complete' || typeof invoke !== 'function') return;
    window.__e2eProbed = true;
    const img = await new Promise((done) => {
      const i = new Image();
      i.onload = () => done({ loaded: true, w: i.naturalWidth, h: i.naturalHeight });
      i.onerror = () => done({ loaded: false, w: i.naturalWidth });
      i.src = src;
    });
    const fetched = await fetch(src).then(
      async (r) => ({ status: r.status, type: r.headers.get('content-type'), text: r.ok ? '' : await r.text() }),
      (e) => ({ failed: String(e) }));
    await invoke('__e2e_report', { label, img, fetch: fetched });
    await invoke('__e2e_emit', { event: 'e2e-probed', payload: label });
  }).toString() + ')(' + JSON.stringify(label) + ',' + JSON.stringify(src(label)) + '); null';

  const labels = ['filesearch', 'medialib', 'settings'];
  const done = new Set();
  listen('e2e-probed', (label) => done.add(label));
  try {
    // The program builds its panels ahead once the dock has loaded: a label
    // it got to first is probed in the panel's own window.
    for (const label of labels) {
      await invoke('__test_open_window', { label, page: 'index.html' }).catch((e) => {
        if (!/already exists/.test(String(e))) throw e;
      });
    }
    for (let i = 0; i < 150 && done.size < labels.length; i++) {
      for (const label of labels) {
        if (!done.has(label)) await invoke('__test_eval', { label, script: probe(label) }).catch(() => {});
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    // The dock's own window is not one the scheme serves either.
    const r = await fetch(src('dock'));
    await invoke('__e2e_report', { label: 'dock', fetch: { status: r.status, text: await r.text() } });
  } catch (e) {
    await invoke('__e2e_report', { error: String(e) });
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

refusal='这个协议只有文件面板和笔记面板能用'
E2E_EXPECT_SECS=40
e2e_expect '{"label":"filesearch","img":{"loaded":true,"w":7,"h":5},"fetch":{"status":200,"type":"image/png","text":""}}'
e2e_ok "the filesearch window shows a picture through tavixfile: (naturalWidth 7)"
e2e_expect '{"label":"medialib","img":{"loaded":true,"w":7,"h":5},"fetch":{"status":200,"type":"image/png","text":""}}'
e2e_ok "the medialib window shows a picture inside its media root from prefs.json"
e2e_expect "{\"label\":\"settings\",\"img\":{\"loaded\":false,\"w\":0},\"fetch\":{\"status\":403,\"type\":\"text/plain; charset=utf-8\",\"text\":\"$refusal\"}}"
e2e_ok "a window labelled settings is refused: 403 $refusal"
e2e_expect "{\"label\":\"dock\",\"fetch\":{\"status\":403,\"text\":\"$refusal\"}}"
e2e_ok "the dock's window is refused the same way"
grep -q '"error"' "$APP_OUT" && e2e_fail "the page script failed"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "the program ends with code 0"
