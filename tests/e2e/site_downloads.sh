#!/usr/bin/env bash
# What a hostile site can do with downloads and new windows, in the real
# program under openbox, against a loopback server (python3), with the
# preferences saying not to ask where downloads go: 30 hidden iframes start
# downloads on their own, which get one "另存为" question (Escape refuses it)
# while the others are refused, and no file is written for any of them.
# Links the user clicks (real clicks), and an item whose address is a file
# (opened by the user from the dock), answer attachments named after files
# the user already has in the download folder; afterwards the user's files
# hold their own bytes and each download sits beside them under a name of
# its own (" (1)" before the extension; WebKit's working files beside a
# download must not take a user's file either), nothing else is left in the
# folder, and a name that climbs out of the folder or starts with a dot
# lands in it as a plain name. One click whose handler calls window.open 25
# times opens one window; the other 24 are dropped with a log line.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

dl="$E2E_TMP/downloads"
mkdir -p "$XDG_CONFIG_HOME" "$dl"
echo "XDG_DOWNLOAD_DIR=\"$dl\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf 'the user report, not to be lost\n' >"$dl/report.pdf"
printf 'user notes\n' >"$dl/notes.txt"
printf 'user notes, an older copy\n' >"$dl/notes (1).txt"
# Names WebKit writes beside a download "report (1).pdf" while it runs.
printf 'user working file\n' >"$dl/report (1).pdf.wkdownload"
printf 'user backup\n' >"$dl/report (1).pdf.wkdownload~"

# /attach/<name>?as=<filename>: the bytes "site <name>" (repeated, so the
# download takes a moment), marked as an attachment named <filename>.
# /page.html: 30 hidden iframes downloading silent<n>.bin, three links to
# attachments (one a line, 60 px high from the top), and below them a
# button whose click opens 25 windows; /pop<n>.html: those.
/usr/bin/python3 - >"$E2E_TMP/site.out" 2>"$E2E_TMP/site.err" <<'PY' &
import http.server, urllib.parse

def body_of(name):
    return (("site %s\n" % name) * 20000).encode()

LINK = '<a style="position:fixed;left:0;width:100%%;height:50px;top:%dpx;font-size:30px" href="/attach/%s">%s</a>'
PAGE = ("""<!doctype html><meta charset="utf-8"><title>hostile page</title>"""
        + "".join('<iframe style="display:none" src="/attach/s%d?as=silent%d.bin"></iframe>' % (i, i)
                  for i in range(30))
        + LINK % (0, "r?as=report.pdf", "report") + LINK % (60, "e?as=../../escape.txt", "escape")
        + LINK % (120, "h?as=.profile", "profile")
        + """<button id="b" style="position:fixed;left:0;right:0;top:180px;bottom:0;font-size:40px">open windows</button>
<script>
document.getElementById('b').onclick = () => {
  for (let i = 0; i < 25; i++) window.open('/pop' + i + '.html');
};
</script>""").encode()

class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        print(fmt % args, flush=True)

    def do_GET(self):
        u = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path.startswith("/attach/"):
            body = body_of(u.path[len("/attach/"):])
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % q["as"][0])
        elif u.path == "/page.html":
            body = PAGE
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
        elif u.path.startswith("/pop"):
            body = b"<!doctype html><title>pop</title><p>pop"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
        else:
            self.send_error(404)
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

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
for k in r n e h; do
  python3 -c 'import sys; sys.stdout.write(("site %s\n" % sys.argv[1]) * 20000)' "$k" >"$E2E_TMP/want-$k"
done

mkdir -p "$TAVIX_CONFIG_DIR"
# Saved without a Save As dialog, where the program chooses the name, for
# downloads the user clicks; in Chinese, so the dialog is titled "另存为".
echo '{"askSavePath": false, "lang": "zh"}' >"$TAVIX_CONFIG_DIR/prefs.json"
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[
  {"id": "1", "name": "Hostile", "url": "$base/page.html", "size": "medium"},
  {"id": "2", "name": "Direct", "url": "$base/attach/n?as=notes.txt", "size": "small"}
]
JSON
cat >"$E2E_TMP/dock.js" <<'JS'
(async () => {
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  await invoke('__e2e_report', { open1: await settle(invoke('open_item', { id: '1' })) });
  await invoke('__e2e_report', { open2: await settle(invoke('open_item', { id: '2' })) });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app

same() { cmp -s "$1" "$2"; }
e2e_wait_detail() { echo "; the download folder holds: $(ls -A "$dl" | tr '\n' '|')"; }

# ---- downloads the page starts by itself: one question, never a silent file ----
e2e_expect '{"open1":{"ok":"site-'
e2e_expect '{"open2":{"ok":"site-'
win_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }
has_win() { [ -n "$(win_of "$1")" ]; }
no_win() { [ -z "$(win_of "$1")" ]; }
refusals() { grep -c '(refused: not started by the user, a question is already open)' "$APP_ERR" || true; }
e2e_wait_for 60 "29 of the 30 hidden downloads refused" eval '[ "$(refusals)" -ge 29 ]'
e2e_wait_for 30 "the 另存为 question for the one left" has_win "另存为"
[ "$(xdotool search --onlyvisible --name '^另存为$' | wc -l)" = 1 ] || e2e_fail "more than one 另存为 question"
d=$(win_of "另存为")
xdotool windowactivate --sync "$d" 2>/dev/null || true
xdotool key Escape
e2e_wait_line "$APP_ERR" "(cancelled by user)" 30
e2e_wait_for 20 "the question closed" no_win "另存为"
[ "$(refusals)" = 29 ] || e2e_fail "$(refusals) refusals for 30 hidden downloads"
[ -z "$(ls -A "$dl" | grep silent || true)" ] || e2e_fail "a hidden download wrote a file: $(ls -A "$dl" | tr '\n' '|')"
e2e_ok "30 downloads started by hidden iframes: one 另存为 question, 29 refused, no file written"

# ---- downloads the user clicks never take a user's file ----
same() { cmp -s "$1" "$2"; }
e2e_wait_detail() { echo "; the download folder holds: $(ls -A "$dl" | tr '\n' '|')"; }
e2e_wait_for 30 "the hostile page's window" has_win "Hostile"
w=$(win_of "Hostile")
# click <y>: a real click on the page's line at y (the window in front first).
click() {
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  xdotool mousemove --window "$w" 100 "$1" click 1
}
# One at a time: a click on the next link would stop a navigation that has
# not turned into a download yet.
click 25
e2e_wait_for 30 "the clicked report.pdf saved as report (2).pdf" same "$dl/report (2).pdf" "$E2E_TMP/want-r"
e2e_wait_for 30 "the Direct item's notes.txt saved as notes (2).txt" same "$dl/notes (2).txt" "$E2E_TMP/want-n"
click 85
e2e_wait_for 30 "../../escape.txt saved in the folder" same "$dl/escape.txt" "$E2E_TMP/want-e"
click 145
e2e_wait_for 30 ".profile saved as a plain file" same "$dl/profile" "$E2E_TMP/want-h"
has_win "另存为" && e2e_fail "a download the user started was asked about with askSavePath false"
[ "$(cat "$dl/report.pdf")" = "the user report, not to be lost" ] || e2e_fail "report.pdf changed: $(head -c 80 "$dl/report.pdf")"
[ "$(cat "$dl/notes.txt")" = "user notes" ] || e2e_fail "notes.txt changed"
[ "$(cat "$dl/notes (1).txt")" = "user notes, an older copy" ] || e2e_fail "notes (1).txt changed"
[ "$(cat "$dl/report (1).pdf.wkdownload")" = "user working file" ] || e2e_fail "report (1).pdf.wkdownload changed"
[ "$(cat "$dl/report (1).pdf.wkdownload~")" = "user backup" ] || e2e_fail "report (1).pdf.wkdownload~ changed"
[ ! -e "$E2E_TMP/escape.txt" ] && [ ! -e "$dl/.profile" ] || e2e_fail "a download left its folder or made a hidden file"
# Once every download has ended, nothing but these is in the folder (no
# half-written or intermediate file left behind).
want=$(printf '%s\n' escape.txt 'notes (1).txt' 'notes (2).txt' notes.txt profile 'report (1).pdf.wkdownload' \
  'report (1).pdf.wkdownload~' 'report (2).pdf' report.pdf)
folder_is_done() { [ "$(ls -A "$dl" | LC_ALL=C sort)" = "$want" ]; }
e2e_wait_for 30 "only the user's files and the four downloads in the folder" folder_is_done
e2e_ok "clicked attachments and an item's file named after the user's files are saved beside them; the user's bytes stay as they were"

# ---- one click, 25 window.open calls: one window ----
click 400
dropped() { [ "$(grep -c 'opened a window less than a second ago)' "$APP_ERR" || true)" -ge 24 ]; }
e2e_wait_for 30 "24 of the 25 window.open calls dropped" dropped
# A popup is titled with its address's host.
e2e_wait_for 30 "one popup window" has_win "127.0.0.1"
# Every request has been answered (24 dropped, one opened): no other window
# is on its way.
n=$(xdotool search --onlyvisible --name '^127\.0\.0\.1$' | wc -l)
[ "$n" = 1 ] || e2e_fail "$n popup windows for one click"
[ "$(grep -c 'opened a window less than a second ago)' "$APP_ERR")" = 24 ] || e2e_fail "not 24 drops: $(grep -c 'opened a window' "$APP_ERR")"
e2e_ok "a click whose handler calls window.open 25 times opens one window and drops 24"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
