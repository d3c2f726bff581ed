#!/usr/bin/env bash
# The clipboard history of the real program on a prepared configuration: a
# clipboard.json with a text, a files and an image entry and their files,
# plus a stray bitmap and the text file of an unknown id. The dock page asks
# list_clipboard (newest first, as the file has them) and clip_thumbs (the
# image's thumbnail as a data URL); the start sweeps only the strays. A
# second start on a clipboard.json with a byte-order mark in front reads an
# empty history, keeps the file aside as clipboard.json.bad and deletes no
# entry file.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb "$@"
e2e_setup

cfg="$TAVIX_CONFIG_DIR"
mkdir -p "$cfg/cliptxt" "$cfg/clipimg"
printf '{"lang":"zh"}' >"$cfg/prefs.json"
python3 - "$cfg" <<'PY'
import json, struct, sys
cfg = sys.argv[1]
def fnv(kind, data):
    h = 0xcbf29ce484222325
    for b in kind.encode() + b"\0" + data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h
# A 2 x 2 bottom-up 24-bit DIB.
dib = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + bytes(range(1, 17))
open(cfg + "/clipimg/18f0-2.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 54) + dib)
# Its thumbnail as the program writes it: 32-bit top-down bit fields.
px = bytes([9, 9, 9, 255] * 4)
thumb = b"BM" + struct.pack("<IHHI", 122 + 16, 0, 0, 122) + struct.pack("<IiiHHIIiiII", 108, 2, -2, 1, 32, 3, 16, 0, 0, 0, 0)
thumb += struct.pack("<IIIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x57696E20) + bytes(48) + px
open(cfg + "/clipimg/18f0-2-t.bmp", "wb").write(thumb)
open(cfg + "/cliptxt/18f0-1.txt", "w").write("/tmp/a\n/tmp/b")
open(cfg + "/cliptxt/18f0-0.txt", "w").write("hello clipboard")
open(cfg + "/clipimg/dead-0.bmp", "wb").write(b"BM stray")
open(cfg + "/cliptxt/dead-1.txt", "w").write("unknown id")
def entry(id, kind, text, files, w, h, size, content, fav):
    return {"id": id, "kind": kind, "text": text, "files": files, "w": w, "h": h, "size": size,
            "hash": fnv(kind, content), "fmt": 8 if kind == "image" else 0, "at": 1700000000000, "fav": fav}
entries = [
    entry("18f0-2", "image", "", [], 2, 2, len(dib), dib, False),
    entry("18f0-1", "files", "/tmp/a\n/tmp/b", ["/tmp/a", "/tmp/b"], 0, 0, 2, b"/tmp/a\n/tmp/b", True),
    entry("18f0-0", "text", "hello clipboard", [], 0, 0, 15, b"hello clipboard", False),
]
open(cfg + "/clipboard.json", "w").write(json.dumps(entries, indent=2, ensure_ascii=False))
PY
thumb_url="data:image/bmp;base64,$(base64 -w0 "$cfg/clipimg/18f0-2-t.bmp")"

cat >"$E2E_TMP/first.js" <<'JS'
(async () => {
  const report = (o) => invoke('__e2e_report', o);
  try {
    const rows = await invoke('list_clipboard', {});
    await report({ step: 'list', rows: rows.map((r) => [r.id, r.kind, r.size, r.fav]) });
    const thumbs = await invoke('clip_thumbs', { ids: rows.map((r) => r.id) });
    await report({ step: 'thumbs', keys: Object.keys(thumbs), url: thumbs['18f0-2'] || '' });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/first.js"
e2e_start_app
e2e_wait_line "$APP_OUT" 'E2E {"step":"list","rows":[["18f0-2","image",56,false],["18f0-1","files",2,true],["18f0-0","text",15,false]]}' 30
e2e_ok "list_clipboard answers the stored entries newest first"
e2e_wait_line "$APP_OUT" "E2E {\"step\":\"thumbs\",\"keys\":[\"18f0-2\"],\"url\":\"$thumb_url\"}" 30
e2e_ok "clip_thumbs answers the image's thumbnail as a data URL"
e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
for f in clipimg/18f0-2.bmp clipimg/18f0-2-t.bmp cliptxt/18f0-1.txt cliptxt/18f0-0.txt; do
  [ -f "$cfg/$f" ] || e2e_fail "entry file swept: $f"
done
for f in clipimg/dead-0.bmp cliptxt/dead-1.txt; do
  [ ! -e "$cfg/$f" ] || e2e_fail "stray file kept: $f"
done
e2e_ok "the start sweeps the stray bitmap and text, and keeps every entry's files"

# Second start: the same history behind a byte-order mark.
printf '\xEF\xBB\xBF' >"$E2E_TMP/bom.json"
cat "$cfg/clipboard.json" >>"$E2E_TMP/bom.json"
cp "$E2E_TMP/bom.json" "$cfg/clipboard.json"
printf 'BM stray' >"$cfg/clipimg/dead-0.bmp"
cat >"$E2E_TMP/second.js" <<'JS'
(async () => {
  const rows = await invoke('list_clipboard', {});
  await invoke('__e2e_report', { step: 'bom', count: rows.length });
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/second.js"
e2e_start_app
e2e_wait_line "$APP_OUT" 'E2E {"step":"bom","count":0}' 30
e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "second run ended with code $E2E_RC"
cmp -s "$cfg/clipboard.json.bad" "$E2E_TMP/bom.json" || e2e_fail "clipboard.json.bad is not the damaged file"
[ ! -e "$cfg/clipboard.json" ] || e2e_fail "a clipboard.json was written without a change"
for f in clipimg/18f0-2.bmp clipimg/18f0-2-t.bmp cliptxt/18f0-1.txt cliptxt/18f0-0.txt clipimg/dead-0.bmp; do
  [ -f "$cfg/$f" ] || e2e_fail "file deleted next to a damaged history: $f"
done
grep -q '^\[clip\] clipboard.json unreadable' "$APP_ERR" || e2e_fail "no [clip] line about the damaged file"
e2e_ok "a clipboard.json with a byte-order mark is kept aside and no entry file is deleted"
