#!/usr/bin/env bash
# The clipboard pages of the real program under openbox. Three texts copied
# with xclip are listed by the panel that open_clipboard shows; ↓ ↓ Enter
# pastes the second newest into another program's window and the panel
# hides; shown again, Esc hides it without pasting. Screenshots kept for
# review in $BUILD_DIR/e2e: the panel with a thumbnail row, the editor in
# image mode, a note in files mode and the settings rows.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

cfg="$TAVIX_CONFIG_DIR"
mkdir -p "$cfg"
printf '{"lang":"zh"}' >"$cfg/prefs.json"
python3 - "$E2E_TMP/pic.png" <<'PY'
import struct, sys, zlib
w, h = 160, 90
rows = b"".join(b"\0" + b"".join(bytes([x % 256, (2 * y) % 256, 160, 255]) for x in range(w)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
printf 'x' >"$E2E_TMP/note file.txt"

e2e_start_pastebox

# The page waits for the test (e2e_go) after each step it reports.
e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(1200);
  const rowsAtLeast = async (n) => {
    for (let i = 0; i < 200; i++) {
      const rows = await invoke('list_clipboard', {});
      if (rows.length >= n) return rows;
      await sleep(100);
    }
    return invoke('list_clipboard', {});
  };
  try {
    await report({ step: 'ready' });
    const rows = await rowsAtLeast(3);
    await report({ step: 'listed', texts: rows.map((r) => r.text) });
    await step('want-open');
    await invoke('open_clipboard', {});
    await step('shown');
    await invoke('open_clipboard', {});
    await step('shown-again');
    const all = await rowsAtLeast(5);
    const img = all.find((r) => r.kind === 'image');
    const files = all.find((r) => r.kind === 'files');
    await invoke('open_clipboard', {});
    await step('thumb-panel');
    await invoke('hide_clipboard', {});
    await invoke('open_clip_edit', { id: img.id });
    await step('editor');
    await invoke('close_window', { label: 'clipedit' });
    await invoke('open_note', { id: files.id });
    await step('note');
    await invoke('open_settings', {});
    await step('settings');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
# The clipboard panel's page says when it lists the three copies and has the
# focus, so the keys go to a page that can take them.
cat >"$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('clipboard.html')) (async () => {
  for (let i = 0; i < 1200; i++) {
    if (document.querySelectorAll('.cp-row').length >= 3 && document.hasFocus()) {
      invoke('__e2e_report', { step: 'panel-ready' });
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/script.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app
e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
clip_in() { xclip -selection clipboard "$@" -i; }
# The entries in clipboard.json (written whole on every change).
clip_count() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$TAVIX_CONFIG_DIR/clipboard.json" 2>/dev/null || echo 0; }
n=0
for t in first second third; do
  printf '%s' "$t" | clip_in
  n=$((n + 1))
  e2e_wait_for 20 "the copy of $t in the history" eval '[ "$(clip_count)" -ge "$n" ]'
done
e2e_wait_line "$APP_OUT" 'E2E {"step":"listed","texts":["third","second","first"]}' 20

panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[clipboard]})\$" 2>/dev/null | head -n 1 || true; }
shot() { import -window "$1" "$E2E_OUT/clipboard_pages_$2.png" 2>/dev/null || e2e_fail "no screenshot of $2"; }
active() { [ -n "$1" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

e2e_wait_line "$APP_OUT" 'E2E {"step":"want-open"}' 20
xdotool windowactivate "$box" 2>/dev/null || true
e2e_wait_for 20 "the paste box active" active "$box"
e2e_go want-open
e2e_wait_line "$APP_OUT" 'E2E {"step":"shown"}' 20
e2e_wait_for 20 "open_clipboard to show the panel, with the focus" eval 'active "$(panel_wid)"'
e2e_wait_line "$APP_OUT" 'E2E {"step":"panel-ready"}' 20
e2e_ok "the panel lists the three copies newest first"
xdotool key --delay 120 Down Down Return
e2e_wait_line "$E2E_TMP/pastebox.out" "pasted second" 10
e2e_wait_for 20 "the panel to go after pasting" eval '[ -z "$(panel_wid)" ]'
e2e_ok "↓ ↓ Enter pastes the second newest into the window in front, and the panel hides"
e2e_go shown

e2e_wait_line "$APP_OUT" 'E2E {"step":"shown-again"}' 20
e2e_wait_for 20 "the panel to show again, with the focus" eval 'active "$(panel_wid)"'
xdotool key Escape
e2e_wait_for 20 "Esc to hide the panel" eval '[ -z "$(panel_wid)" ]'
[ "$(grep -c '^pasted' "$E2E_TMP/pastebox.out")" = 1 ] || e2e_fail "Esc pasted"
e2e_ok "Esc hides the panel without pasting"

e2e_go shown-again
clip_in -t image/png "$E2E_TMP/pic.png"
e2e_wait_for 20 "the picture in the history" eval '[ "$(clip_count)" -ge 4 ]'
printf 'file://%s\r\n' "$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$E2E_TMP/note file.txt")" |
  clip_in -t text/uri-list
e2e_wait_line "$APP_OUT" 'E2E {"step":"thumb-panel"}' 20
e2e_wait_for 20 "the panel with the thumbnails, with the focus" eval 'active "$(panel_wid)"'
shot "$(panel_wid)" panel
e2e_go thumb-panel
e2e_wait_line "$APP_OUT" 'E2E {"step":"editor"}' 20
editor_wid() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true; }
e2e_wait_for 20 "the clip editor in front" eval 'w=$(xdotool getactivewindow 2>/dev/null) && [ -n "$w" ] && [ "$w" != "$box" ] && [ -z "$(panel_wid)" ]'
shot "$(xdotool getactivewindow)" editor
e2e_go editor
e2e_wait_line "$APP_OUT" 'E2E {"step":"note"}' 20
note_wid() { xdotool search --onlyvisible --name '^便签文件$' 2>/dev/null | head -n 1 || true; }
e2e_wait_for 20 "the note shown" eval 'note=$(note_wid); [ -n "$note" ]'
shot "$note" note
# Esc closes a note in the files mode.
xdotool windowactivate "$note" 2>/dev/null || true
e2e_wait_for 20 "the note active" active "$note"
# Esc counts once the page knows its mode (until then it is the text mode's,
# which keeps the note): pressed again until the note goes.
esc_closes_note() { xdotool key Escape; for _ in $(seq 10); do [ -z "$(note_wid)" ] && return 0; sleep 0.1; done; return 1; }
e2e_wait_for 20 "Esc to close the note" esc_closes_note
e2e_go note
e2e_wait_line "$APP_OUT" 'E2E {"step":"settings"}' 20
e2e_wait_for 20 "the settings window shown" eval '[ -n "$(xdotool search --onlyvisible --name "^设置\$" 2>/dev/null | head -n 1)" ]'
shot "$(xdotool search --onlyvisible --name '^设置$' | head -n 1)" settings
e2e_go settings
e2e_ok "screenshots kept: $E2E_OUT/clipboard_pages_{panel,editor,note,settings}.png"

e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
