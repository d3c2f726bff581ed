#!/usr/bin/env bash
# Downloads of site windows in the real program under openbox, against a
# loopback server (python3): a 20 MB file sent at about 5 MB/s with a length
# and a chunked one without are listed while they run (rising "received",
# the dock's indicator, the downloads window beside the strip) and end
# "done" with their size on disk, in downloads.json too; a link with
# target=_blank downloads through a popup that is closed; ✕ in the
# downloads window cancels a running download; with askSavePath the "另存为"
# dialog saves where the user types (and remembers the folder) or, on
# Escape, refuses; quitting during a download leaves it "failed" with
# "应用退出", and the next start leaves it so. Every download is started by a
# real click on a link in its site window (one the page started by itself
# would be asked about whatever the preferences say).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-240}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

dl="$E2E_TMP/downloads"
other="$E2E_TMP/elsewhere"
mkdir -p "$XDG_CONFIG_HOME" "$dl" "$other"
echo "XDG_DOWNLOAD_DIR=\"$dl\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

# /go.html?f=<name>: a page that is one big link to /<name>.
# /blank.html: a page that is one big link with target=_blank to /blank.bin.
# /big.bin, /slow.bin, /quit.bin: 20 MB with a length, at about 5 MB/s, or
# slowly; /chunk.bin: 3 MB chunked, without a length; /save*.bin: 64 KB.
/usr/bin/python3 - >"$E2E_TMP/site.out" 2>"$E2E_TMP/site.err" <<'PY' &
import http.server, time, urllib.parse

MB = 1024 * 1024
RATES = {"/big.bin": (20 * MB, 256 * 1024, 0.05), "/slow.bin": (20 * MB, 16 * 1024, 0.1),
         "/quit.bin": (20 * MB, 16 * 1024, 0.1), "/blank.bin": (256 * 1024, 64 * 1024, 0.02),
         "/save1.bin": (64 * 1024, 64 * 1024, 0), "/save2.bin": (64 * 1024, 64 * 1024, 0)}
BLANK = b"""<!doctype html><meta charset="utf-8"><title>blank</title>
<a id="a" target="_blank" href="/blank.bin" style="position:fixed;inset:0;font-size:40px">download</a>"""

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        print(fmt % args, flush=True)

    def page(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def attachment(self, name):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)

    def do_GET(self):
        u = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(u.query)
        try:
            if u.path == "/go.html":
                f = q["f"][0]
                self.page(('<!doctype html><meta charset="utf-8"><title>go</title><a id="a" href="/%s" '
                           'style="position:fixed;inset:0;font-size:40px">%s</a>' % (f, f)).encode())
            elif u.path == "/blank.html":
                self.page(BLANK)
            elif u.path in RATES:
                size, step, pause = RATES[u.path]
                self.attachment(u.path[1:])
                self.send_header("Content-Length", str(size))
                self.end_headers()
                sent = 0
                while sent < size:
                    n = min(step, size - sent)
                    self.wfile.write(b"x" * n)
                    sent += n
                    time.sleep(pause)
            elif u.path == "/chunk.bin":
                self.attachment("chunk.bin")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for _ in range(48):
                    piece = b"c" * (64 * 1024)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    time.sleep(0.02)
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
E2E_PIDS+=("$!")
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$E2E_TMP/site.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || e2e_fail "the loopback site did not start"
base="http://127.0.0.1:$port"

mkdir -p "$TAVIX_CONFIG_DIR"
E2E_CUE_PREFS='"lang": "zh", "askSavePath": false'
e2e_cue 0
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[
  {"id": "big", "name": "Big", "url": "$base/go.html?f=big.bin", "size": "small"},
  {"id": "chunk", "name": "Chunk", "url": "$base/go.html?f=chunk.bin", "size": "small"},
  {"id": "blank", "name": "Blank", "url": "$base/blank.html", "size": "small"},
  {"id": "slow", "name": "Slow", "url": "$base/go.html?f=slow.bin", "size": "small"},
  {"id": "save1", "name": "Save1", "url": "$base/go.html?f=save1.bin", "size": "small"},
  {"id": "save2", "name": "Save2", "url": "$base/go.html?f=save2.bin", "size": "small"},
  {"id": "quit", "name": "Quit", "url": "$base/go.html?f=quit.bin", "size": "small"}
]
JSON

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep } = e2ePage(600);
  const find = async (name) => (await invoke('list_downloads', {})).find((r) => r.name === name);
  const until = async (fn, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await fn().catch(() => null);
      if (v) return v;
      if (Date.now() > end) return null;
      await sleep(100);
    }
  };
  const badge = () => document.getElementById('card').classList.contains('has-dl');
  const ended = (name) => until(async () => { const r = await find(name); return r && r.state !== 'active' && r; }, 60000);
  const active = (name, above = 0) => until(async () => { const r = await find(name); return r && r.state === 'active' && r.received > above && r; }, 30000);
  try {
    // Without a dialog: one with a length, one without.
    await invoke('open_item', { id: 'big' });
    await invoke('open_item', { id: 'chunk' });
    const first = await active('big.bin');
    const later = first && await active('big.bin', first.received);
    const badgeOn = await until(async () => badge(), 10000);
    await report({ step: 'running', first, later, badge: !!badgeOn, has: await invoke('has_active_downloads', {}) });
    const big = await ended('big.bin');
    const chunk = await ended('chunk.bin');
    const badgeOff = await until(async () => !badge() && !(await invoke('has_active_downloads', {})), 10000);
    await report({ step: 'ended', big, chunk, badgeOff: !!badgeOff });

    // target=_blank: the test clicks the link.
    await invoke('open_item', { id: 'blank' });
    await report({ step: 'blank', blank: await ended('blank.bin') });

    // ✕ in the downloads window.
    await invoke('open_item', { id: 'slow' });
    await active('slow.bin');
    await invoke('__test_eval', { label: 'downloads', script: "document.querySelector('.dl.active .dl-x').click()" });
    await report({ step: 'cancel', slow: await ended('slow.bin') });

    // The dialog: a path typed, then Escape.
    await e2eCue(1);
    await invoke('open_item', { id: 'save1' });
    await report({ step: 'save1', save1: await ended('typed.bin') });
    await invoke('open_item', { id: 'save2' });
    await e2eCue(2);
    await report({ step: 'save2', urls: (await invoke('list_downloads', {})).map((r) => r.url) });

    // Quitting while one runs.
    await e2eCue(3);
    await invoke('open_item', { id: 'quit' });
    await report({ step: 'quitting', quit: await active('quit.bin') });
    await invoke('quit', {});
  } catch (e) {
    await report({ step: 'error', error: String(e) });
  }
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app

# step <name>: the page's last report of that step, as JSON.
step() {
  grep '^E2E {' "$APP_OUT" | sed 's/^E2E //' | /usr/bin/python3 -c '
import json, sys
out = ""
for line in sys.stdin:
    o = json.loads(line)
    if o.get("step") in (sys.argv[1], "error"):
        out = line.strip()
print(out)' "$1"
}
# py <json> <expression over o>: prints the expression's value.
py() { /usr/bin/python3 -c 'import json, sys; o = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
has_step() { [ -n "$(step "$1")" ]; }
check() { [ "$(py "$1" "$2")" = True ] || e2e_fail "$3: $1"; }
size_of() { stat -c %s "$1"; }
win_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }
has_win() { [ -n "$(win_of "$1")" ]; }
no_win() { [ -z "$(win_of "$1")" ]; }
# click_link <window name> <file>: once its page has loaded, a real click on
# the window's link to the file.
click_link() {
  e2e_wait_line "$APP_OUT" "$base/go.html?f=$2" 30
  e2e_wait_for 30 "the $1 window" has_win "$1"
  local w
  w=$(win_of "$1")
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  xdotool mousemove --window "$w" 100 100 click 1
}

# ---- without a dialog ----
click_link Big big.bin
click_link Chunk chunk.bin
e2e_wait_for 60 "the running report" has_step running
r=$(step running)
check "$r" 'o["step"] == "running" and o["first"]["total"] == 20971520 and o["later"]["received"] > o["first"]["received"]' \
  "big.bin listed active with rising received"
check "$r" 'o["badge"] is True and o["has"] is True' "the indicator while a download runs"
e2e_wait_for 20 "the downloads window beside the strip" has_win "下载"
e2e_ok "a running download is listed with rising bytes, the indicator shows and the downloads window opens"

e2e_wait_for 60 "both downloads ended" has_step ended
r=$(step ended)
check "$r" 'o["big"]["state"] == "done" and o["big"]["total"] == 20971520' "big.bin done"
[ "$(py "$r" 'o["big"]["received"]')" = "$(size_of "$dl/big.bin")" ] || e2e_fail "big.bin: received is not the size on disk"
[ "$(size_of "$dl/big.bin")" = 20971520 ] || e2e_fail "big.bin has $(size_of "$dl/big.bin") bytes"
check "$r" 'o["chunk"]["state"] == "done" and o["chunk"]["total"] == 0' "chunk.bin done without a length"
[ "$(py "$r" 'o["chunk"]["received"]')" = "$(size_of "$dl/chunk.bin")" ] || e2e_fail "chunk.bin: received is not the size on disk"
check "$r" 'o["badgeOff"] is True' "the indicator goes"
file_has() {
  /usr/bin/python3 -c '
import json, sys
rows = json.load(open(sys.argv[1]))
sys.exit(0 if any(r["name"] == sys.argv[2] and r["state"] == sys.argv[3] for r in rows) else 1)' \
    "$TAVIX_CONFIG_DIR/downloads.json" "$1" "$2"
}
file_has big.bin done || e2e_fail "downloads.json lacks big.bin done"
file_has chunk.bin done || e2e_fail "downloads.json lacks chunk.bin done"
e2e_ok "both end done with their size on disk (the chunked one with total 0), in downloads.json, and the indicator goes"

# ---- target=_blank ----
e2e_wait_for 30 "the Blank window" has_win "Blank"
w=$(win_of "Blank")
xdotool windowactivate --sync "$w" 2>/dev/null || true
xdotool mousemove --window "$w" 100 100 click 1
e2e_wait_for 60 "blank.bin ended" has_step blank
check "$(step blank)" 'o["blank"]["state"] == "done"' "blank.bin done"
e2e_wait_for 20 "the popup closed" no_win "127.0.0.1"
e2e_ok "a target=_blank download is listed and done, and its popup window is closed"

# ---- ✕ ----
click_link Slow slow.bin
e2e_wait_for 60 "slow.bin ended" has_step cancel
check "$(step cancel)" 'o["slow"]["state"] == "cancelled" and o["slow"]["error"] == "已取消"' "slow.bin cancelled"
e2e_ok "✕ in the downloads window cancels a running download"

# ---- the Save As dialog ----
E2E_CUE_PREFS='"lang": "zh", "askSavePath": true'
e2e_cue 1
click_link Save1 save1.bin
e2e_wait_for 30 "the 另存为 dialog" has_win "另存为"
d=$(win_of "另存为")
xdotool windowactivate --sync "$d" 2>/dev/null || true
# Typed into the focused window: GTK ignores keys sent to a window.
xdotool key ctrl+a
xdotool type --delay 5 "$other/typed.bin"
xdotool key Return
e2e_wait_for 30 "save1 ended" has_step save1
check "$(step save1)" 'o["save1"]["state"] == "done" and o["save1"]["path"] == "'"$other"'/typed.bin"' "save1 saved where typed"
[ "$(size_of "$other/typed.bin")" = 65536 ] || e2e_fail "typed.bin has $(size_of "$other/typed.bin") bytes"
[ "$(py "$(cat "$TAVIX_CONFIG_DIR/prefs.json")" 'o["lastSaveDir"]')" = "$other" ] || e2e_fail "lastSaveDir is not $other"
e2e_ok "a path typed in the 另存为 dialog gets the download, and lastSaveDir is its folder"

click_link Save2 save2.bin
e2e_wait_for 30 "the second 另存为 dialog" has_win "另存为"
d=$(win_of "另存为")
xdotool windowactivate --sync "$d" 2>/dev/null || true
xdotool key Escape
e2e_wait_line "$APP_ERR" "(cancelled by user)" 30
grep -F "[download] request $base/save2.bin -> " "$APP_ERR" | grep -qF "(cancelled by user)" || e2e_fail "no cancelled line for save2.bin"
E2E_CUE_PREFS='"lang": "zh", "askSavePath": true, "lastSaveDir": "'"$other"'"'
e2e_cue 2
e2e_wait_for 30 "the list after Escape" has_step save2
check "$(step save2)" 'not any(u.endswith("/save2.bin") for u in o["urls"])' "no record for a refused download"
e2e_ok "Escape in the dialog refuses the download: a log line and no record"

# ---- quit during a download ----
E2E_CUE_PREFS='"lang": "zh", "askSavePath": false'
e2e_cue 3
click_link Quit quit.bin
e2e_wait_for 30 "quit.bin running" has_step quitting
e2e_wait_exit "$APP_PID" 20
file_has quit.bin failed || e2e_fail "downloads.json: quit.bin is not failed"
/usr/bin/python3 -c '
import json, sys
r = [r for r in json.load(open(sys.argv[1])) if r["name"] == "quit.bin"][0]
sys.exit(0 if r["error"] == "应用退出" and r["endedAt"] > 0 else 1)' "$TAVIX_CONFIG_DIR/downloads.json" ||
  e2e_fail "quit.bin: $(cat "$TAVIX_CONFIG_DIR/downloads.json")"
cp "$TAVIX_CONFIG_DIR/downloads.json" "$E2E_TMP/after-quit.json"
unset TAVIX_E2E_SCRIPT
e2e_start_app
e2e_wait_for 30 "the dock after the restart" has_win "TavixDock"
cmp -s "$TAVIX_CONFIG_DIR/downloads.json" "$E2E_TMP/after-quit.json" || e2e_fail "the next start changed downloads.json"
e2e_ok "quitting during a download leaves it failed with 应用退出, and the next start leaves it so"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
