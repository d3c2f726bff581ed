#!/usr/bin/env bash
# Thumbnails and installed applications in the real program under openbox.
# A window labelled "medialib" loads a tavixthumb: picture of a 1200 x 800
# JPEG in its media root (made by the desktop's gdk-pixbuf thumbnailer, the
# longest side 320); a window labelled "filesearch" is refused with 403.
# The dock's page then lists the applications of a temporary XDG tree,
# waits for an entry's icon through app_icons, and launches an entry whose
# Exec records its arguments.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

media="$E2E_TMP/media"
apps="$XDG_DATA_HOME/applications"
sys="$E2E_TMP/sys"
mkdir -p "$media" "$TAVIX_CONFIG_DIR" "$apps/Tools" "$sys/applications"
convert -size 1200x800 xc:'#3060c0' "$media/wide shot.jpg"
convert -size 48x48 xc:'#c03030' "$E2E_TMP/red.png"
e2e_write_prefs "$(printf '{"mediaRoots":[{"name":"m","path":"%s"}]}' "$media")"
# The system's folder stays last: its MIME database and thumbnailers.
export XDG_DATA_DIRS="$sys:/usr/share"

cat >"$E2E_TMP/rec.sh" <<SH
#!/bin/sh
for a in "\$@"; do echo "[\$a]"; done > "$E2E_TMP/argv.txt"
SH
chmod +x "$E2E_TMP/rec.sh"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%U --flag\nIcon=%s\n' \
  "$E2E_TMP/rec.sh" "$E2E_TMP/red.png" >"$apps/Tools/recorder.desktop"
printf '[Desktop Entry]\nType=Application\nName=7-Zip\nExec=true\n' >"$sys/applications/sevenzip.desktop"
printf '[Desktop Entry]\nType=Application\nName=Hidden One\nExec=true\nNoDisplay=true\n' >"$sys/applications/h.desktop"

cat >"$E2E_TMP/dock.js" <<JS
(async () => {
  // As the media panel writes it: the encoded path, then "?v=" and the time.
  const src = 'tavixthumb://localhost/' + encodeURIComponent('$media/wide shot.jpg') + '?v=1';
  const probe = (label) => '(' + (async (label, src) => {
    if (window.__e2eProbed || document.readyState !== 'complete' || typeof invoke !== 'function') return;
    window.__e2eProbed = true;
    const img = await new Promise((done) => {
      const i = new Image();
      i.onload = () => done({ loaded: true, w: i.naturalWidth, h: i.naturalHeight });
      i.onerror = () => done({ loaded: false });
      i.src = src + '&' + label;
    });
    const r = await fetch(src + '&f' + label);
    await invoke('__e2e_report', { label, img, status: r.status, text: r.ok ? r.headers.get('content-type') : await r.text() });
    await invoke('__e2e_emit', { event: 'e2e-probed', payload: label });
  }).toString() + ')(' + JSON.stringify(label) + ',' + JSON.stringify(src) + '); null';
  const labels = ['medialib', 'filesearch'];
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
    const list = await invoke('list_apps', {});
    const ours = new Set(['Recorder', '7-Zip', 'Hidden One']);
    await invoke('__e2e_report', { apps: list.filter((a) => ours.has(a.name)).map((a) => a.name + '|' + a.section) });
    const rec = list.find((a) => a.name === 'Recorder');
    let icons = {};
    for (let i = 0; i < 50 && !icons[rec.path]; i++) {
      icons = await invoke('app_icons', { paths: [rec.path] });
      if (!icons[rec.path]) await new Promise((r) => setTimeout(r, 200));
    }
    await invoke('__e2e_report', { icon: (icons[rec.path] || '').slice(0, 22) });
    await invoke('launch_app', { path: rec.path });
    const refused = await invoke('launch_app', { path: '/nowhere.desktop' }).then(() => 'ok', (e) => String(e));
    await invoke('__e2e_report', { launched: true, refused });
  } catch (e) {
    await invoke('__e2e_report', { error: String(e) });
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

E2E_EXPECT_SECS=60
e2e_expect '{"label":"medialib","img":{"loaded":true,"w":320,"h":213},"status":200,"text":"image/jpeg"}'
e2e_ok "the medialib window shows a 320 x 213 thumbnail of a 1200 x 800 JPEG"
e2e_expect '{"label":"filesearch","img":{"loaded":false},"status":403,"text":"这个协议只有媒体库面板能用"}'
e2e_ok "another window is refused: 403 这个协议只有媒体库面板能用"
e2e_expect '{"apps":["Recorder|R","7-Zip|#"]}'
e2e_ok "list_apps: the user's entry in a subfolder, 7-Zip under #, NoDisplay left out"
e2e_expect '{"icon":"data:image/bmp;base64,"}'
e2e_ok "app_icons answers the entry's icon once extracted"
# The test environment runs in English: the refusal is the translated text.
e2e_expect '{"launched":true,"refused":"This program is not in the list of discovered applications"}'
for _ in $(seq 1 50); do [ -s "$E2E_TMP/argv.txt" ] && break; sleep 0.1; done
[ "$(cat "$E2E_TMP/argv.txt" 2>/dev/null)" = "[--flag]" ] || e2e_fail "launch_app recorded: $(cat "$E2E_TMP/argv.txt" 2>/dev/null)"
e2e_ok "launch_app started the entry with its arguments (no %U left); an unlisted path is refused"
grep -q '"error"' "$APP_OUT" && e2e_fail "the page script failed"
ls "$TAVIX_LOCAL_DIR/media-thumbs"/*.jpg >/dev/null || e2e_fail "no cached thumbnail"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
