#!/usr/bin/env bash
# Clipboard capture, writing, recognition and pasting of the real program,
# with xclip as the other program under openbox. A text, a PNG and a
# text/uri-list copied by xclip each become one entry of the right kind (the
# picture with the PNG's size and pixels; the list names this machine by its
# host name, and a file whose name is not UTF-8 is left out with a log line);
# copy_text and copy_clip_entry from the page are read back with `xclip -o`,
# in the older X text types too, and add no entry; a Ctrl+C in a sticky note
# made right after them is one new entry; ocr_clip_image on
# an entry made from a rendered "Hello 2024" PNG answers that text, twice
# (the second time with the recogniser kept ready); and
# paste_clipboard after the clipboard panel was shown over another program's
# window types the entry into it.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

cfg="$TAVIX_CONFIG_DIR"
e2e_write_prefs '{"lang":"en"}'
# A 4 x 3 picture with a see-through corner, as a PNG of colour type 6.
python3 - "$E2E_TMP/pic.png" <<'PY'
import struct, sys, zlib
w, h = 4, 3
rows = b""
for y in range(h):
    rows += b"\0" + b"".join(bytes([10 * x, 20 * y, 30 + x + y, 128 if (x, y) == (0, 0) else 255]) for x in range(w))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
pango-view -q --font="DejaVu Sans 40" --margin=24 --background=white --foreground=black \
  --text="Hello 2024" -o "$E2E_TMP/hello.png"
printf 'x' >"$E2E_TMP/one file.txt"
latin1_name=$(printf 'caf\351.txt')
printf 'x' >"$E2E_TMP/$latin1_name"

e2e_start_pastebox

# The page waits for the test (e2e_go) wherever the test looks at something.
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
    let rows = await rowsAtLeast(1);
    await report({ step: 'text', rows: rows.map((r) => [r.kind, r.text]) });
    const textId = rows[0].id;
    rows = await rowsAtLeast(2);
    await report({ step: 'png', kind: rows[0].kind, w: rows[0].w, h: rows[0].h, count: rows.length });
    rows = await rowsAtLeast(3);
    await report({ step: 'files', kind: rows[0].kind, n: rows[0].files.length, count: rows.length });
    await invoke('copy_text', { text: 'from the page' });
    await step('copied-text');
    await invoke('copy_clip_entry', { id: textId });
    await step('copied-entry');
    const now = await invoke('list_clipboard', {});
    await report({ step: 'no-new', count: now.length, top: now.length > 3 ? [now[0].kind, now[0].text] : null });
    await invoke('open_note', { id: textId });
    await report({ step: 'note-open' });
    rows = await rowsAtLeast(4);
    await report({ step: 'note-copy', count: rows.length, top: [rows[0].kind, rows[0].text] });
    rows = await rowsAtLeast(5);
    const text = await invoke('ocr_clip_image', { id: rows[0].id });
    await report({ step: 'ocr', text });
    // Again, with the recogniser the first one loaded and left ready.
    const again = await invoke('ocr_clip_image', { id: rows[0].id });
    await report({ step: 'ocr-again', text: again });
    await step('want-paste');
    await invoke('open_clipboard', {});
    await step('panel-shown');
    await invoke('paste_clipboard', { id: textId });
    await step('pasted');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
# In the sticky note: where its text box is, once it holds the entry.
cat >"$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('clipnote.html')) (async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  let box = null;
  while (!(box = document.getElementById('nt-text')) || box.hidden || !box.value) await pause(50);
  const r = box.getBoundingClientRect();
  invoke('__e2e_report', { step: 'note-ready', at: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] });
  // The window can be the active one before the click's focus has reached
  // the text box; keys sent in between miss it. Say when the box has it.
  while (!(document.hasFocus() && document.activeElement === box)) await pause(50);
  invoke('__e2e_report', { step: 'note-focused' });
})();
JS
export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
e2e_start_app_script "$E2E_TMP/script.js"
e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
clip_in() { xclip -selection clipboard "$@" -i; }

printf 'hello from xclip' | clip_in
e2e_wait_line "$APP_OUT" 'E2E {"step":"text","rows":[["text","hello from xclip"]]}' 20
e2e_ok "a text copied by another program is one text entry"

clip_in -t image/png "$E2E_TMP/pic.png"
e2e_wait_line "$APP_OUT" 'E2E {"step":"png","kind":"image","w":4,"h":3,"count":2}' 20
e2e_ok "a PNG copied by another program is one image entry of its size"

# As some file managers write it: this machine named by its host name.
uri() { python3 -c 'import os, sys, urllib.parse; print("file://%s%s" % (sys.argv[1], urllib.parse.quote(os.fsencode(sys.argv[2]))))' "$(hostname)" "$1"; }
printf '%s\r\n%s\r\n' "$(uri "$E2E_TMP/$latin1_name")" "$(uri "$E2E_TMP/one file.txt")" | clip_in -t text/uri-list
e2e_wait_line "$APP_OUT" 'E2E {"step":"files","kind":"files","n":1,"count":3}' 20
grep -qF "[clip] 文件名不是 UTF-8，跳过：file://$E2E_TMP/caf%E9.txt" "$APP_ERR" ||
  e2e_fail "no log line for the file whose name is not UTF-8"
e2e_ok "a text/uri-list copied by another program is one files entry, a name that is not UTF-8 left out"

e2e_wait_line "$APP_OUT" 'E2E {"step":"copied-text"}' 20
[ "$(xclip -selection clipboard -o)" = "from the page" ] || e2e_fail "xclip -o after copy_text: $(xclip -selection clipboard -o)"
for t in STRING TEXT COMPOUND_TEXT; do
  got=$(xclip -selection clipboard -o -t "$t")
  [ "$got" = "from the page" ] || e2e_fail "xclip -o -t $t after copy_text: $got"
done
e2e_go copied-text
e2e_wait_line "$APP_OUT" 'E2E {"step":"copied-entry"}' 20
[ "$(xclip -selection clipboard -o)" = "hello from xclip" ] || e2e_fail "xclip -o after copy_clip_entry"
e2e_go copied-entry
e2e_wait_line "$APP_OUT" 'E2E {"step":"no-new","count":3,"top":null}' 20
e2e_ok "copy_text and copy_clip_entry reach other programs (in the older X text types too) and add no entry"

# Right after those writes of its own, a copy made in the program's own
# window: GTK takes the clipboard for it with the same window as the writes.
e2e_wait_line "$APP_OUT" 'E2E {"step":"note-open"}' 20
note=""
for i in $(seq 100); do
  note=$(xdotool search --onlyvisible --name '^(Text note|便签)' 2>/dev/null | head -n 1 || true)
  [ -n "$note" ] && break
  sleep 0.1
done
[ -n "$note" ] || e2e_fail "open_note showed no note"
xdotool windowactivate --sync "$note" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$note")"
e2e_wait_line "$APP_OUT" 'E2E {"step":"note-ready"' 20
read -r bx by < <(sed -n 's/^E2E {"step":"note-ready","at":\[\([0-9]*\),\([0-9]*\)\]}$/\1 \2/p' "$APP_OUT")
[ -n "$by" ] || e2e_fail "no place for the note's text box"
xdotool mousemove --sync $((X + bx)) $((Y + by)) click 1
# Keys go to the window that has the focus: the select-all must not reach
# whatever had it before the click's focus change landed.
e2e_wait_for 10 "the note window focused" bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $note ]"
e2e_wait_line "$APP_OUT" 'E2E {"step":"note-focused"}' 20
xdotool key --delay 60 ctrl+a
xdotool type --delay 30 "typed in a note"
xdotool key --delay 60 ctrl+a ctrl+c
e2e_wait_line "$APP_OUT" 'E2E {"step":"note-copy","count":4,"top":["text","typed in a note"]}' 20
e2e_ok "a copy in a sticky note after the program's own writes is one new entry"

clip_in -t image/png "$E2E_TMP/hello.png"
e2e_wait_line "$APP_OUT" 'E2E {"step":"ocr","text":"Hello 2024"}' 60
e2e_ok "ocr_clip_image reads the text of a rendered picture"
e2e_wait_line "$APP_OUT" 'E2E {"step":"ocr-again","text":"Hello 2024"}' 60
e2e_ok "a second recognition of it, by the recogniser kept ready, reads the same"

e2e_wait_line "$APP_OUT" 'E2E {"step":"want-paste"}' 20
xdotool windowactivate "$box" 2>/dev/null || true
e2e_wait_for 20 "the paste box active" eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$box" ]'
e2e_go want-paste
e2e_wait_line "$APP_OUT" 'E2E {"step":"panel-shown"}' 20
e2e_wait_for 20 "the clipboard panel shown" eval 'xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[clipboard]})\$" 2>/dev/null | grep -q .'
e2e_go panel-shown
e2e_wait_line "$APP_OUT" 'E2E {"step":"pasted"}' 20
e2e_wait_line "$E2E_TMP/pastebox.out" "pasted hello from xclip" 20
e2e_go pasted
e2e_ok "paste_clipboard types the entry into the window that was in front"

e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
python3 - "$cfg" "$E2E_TMP/pic.png" <<'PY' || e2e_fail "the stored picture differs from the PNG"
import json, struct, sys, zlib
cfg, png = sys.argv[1], open(sys.argv[2], "rb").read()
entries = [e for e in json.load(open(cfg + "/clipboard.json")) if e["kind"] == "image" and e["w"] == 4]
assert len(entries) == 1, entries
bmp = open(cfg + "/clipimg/%s.bmp" % entries[0]["id"], "rb").read()
dib = bmp[14:]
size, w, h = struct.unpack("<Iii", dib[:12])
assert (size, w, h) == (108, 4, -3), (size, w, h)
raw = zlib.decompress(png[png.index(b"IDAT") + 4:png.index(b"IEND") - 8])
for y in range(3):
    for x in range(4):
        r, g, b, a = raw[y * 17 + 1 + 4 * x:y * 17 + 5 + 4 * x]
        assert dib[108 + 16 * y + 4 * x:108 + 16 * y + 4 * x + 4] == bytes([b, g, r, a]), (x, y)
PY
e2e_ok "the image entry holds the PNG's pixels"

python3 - "$cfg" "$E2E_TMP/one file.txt" <<'PY' || e2e_fail "the files entry does not name the copied file exactly"
import json, os, sys
entries = [e for e in json.load(open(sys.argv[1] + "/clipboard.json")) if e["kind"] == "files"]
assert len(entries) == 1 and entries[0]["files"] == [sys.argv[2]], entries
assert os.path.exists(entries[0]["files"][0])
PY
e2e_ok "the files entry names the copied file exactly"
