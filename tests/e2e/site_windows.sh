#!/usr/bin/env bash
# Site windows of the real program under openbox, with pages from a loopback
# http.server: a website item opens one window titled with the item's name
# and a second open_item reuses it; closing it writes its geometry under
# item:{id} and reopening restores it, until the item's size changes and the
# preset wins; a target=_blank link opens a popup whose close writes nothing,
# a mailto: link is dropped, a popup that only downloads goes away; a site page has no bridge, cannot load the
# program's schemes (not even by going to the app page) and runs in another
# web process than the program's pages, and its cookies are kept in the
# sites' own folder; the sites' network process starts with the first site
# window, not before; ctx_site_size resizes and stores the size with one undo
# entry; a tile click on the site window in front minimises it, a second
# click brings it back.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=150 e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

www="$E2E_TMP/www"
mkdir -p "$www"
port=$(e2e_free_port)
base="http://127.0.0.1:$port"
cat >"$www/page.html" <<HTML
<!doctype html><meta charset="utf-8"><title>loop page</title>
<style>body{margin:0} a{display:block;height:200px;font-size:40px}</style>
<a id="pop" target="_blank" href="$base/pop.html">popup</a>
<a id="mail" target="_blank" href="mailto:x@y.test">mail</a>
<a id="file" target="_blank" href="$base/file.bin">file</a>
HTML
head -c 100000 /dev/urandom >"$www/file.bin"
# Downloads go to WebKit's default folder: the desktop's download folder.
mkdir -p "$XDG_CONFIG_HOME" "$E2E_TMP/downloads"
echo "XDG_DOWNLOAD_DIR=\"$E2E_TMP/downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
cat >"$www/pop.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>pop page</title><p>pop</p>
HTML
cat >"$www/probe.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>probe</title>
<script>
(async () => {
  const say = (o) => fetch('/report?' + encodeURIComponent(JSON.stringify(o))).catch(() => {});
  const bridge = () => ({ invoke: typeof window.invoke,
    ipc: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc) });
  const load = (u) => fetch(u).then(() => 'loaded', () => 'failed');
  if (sessionStorage.getItem('tried')) { await say({ back: bridge() }); return; }
  document.cookie = 'kept=1; max-age=3600; path=/';
  await say(Object.assign(bridge(), { file: await load('tavixfile://localhost/etc/hostname'),
    thumb: await load('tavixthumb://localhost/x.png'), app: await load('app://dock/index.html') }));
  sessionStorage.setItem('tried', '1');
  location.href = 'app://dock/index.html';
  // An observation, not a wait: a refused navigation leaves nothing to wait for.
  setTimeout(async () => say({ after: bridge(), where: location.protocol }), 1500);
})();
</script>
HTML
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=("$!")
for _ in $(seq 100); do curl -fs "$base/page.html" >/dev/null && break; sleep 0.1; done

mkdir -p "$TAVIX_CONFIG_DIR"
# Downloads are saved without a Save As dialog.
echo '{"askSavePath": false}' >"$TAVIX_CONFIG_DIR/prefs.json"
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[
  {"id": "1", "name": "Loop Site", "url": "$base/page.html", "size": "medium"},
  {"id": "2", "name": "Probe", "url": "$base/probe.html", "size": "large"}
]
JSON

# The page waits at each step for the test's go-N.png on the loopback server.
convert -size 1x1 xc:white "$E2E_TMP/go.png"
go() { cp "$E2E_TMP/go.png" "$www/go-$1.png"; }
cat >"$E2E_TMP/dock.js" <<JS
(async () => {
  const report = (o) => invoke('__e2e_report', o);
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const wait = async (n) => {
    for (;;) {
      const ok = await new Promise((done) => { const i = new Image(); i.onload = () => done(true);
        i.onerror = () => done(false); i.src = '$base/go-' + n + '.png?' + Date.now(); });
      if (ok) return;
      await sleep(150);
    }
  };
  for (let i = 0; i < 150 && document.querySelectorAll('.tile').length < 2; i++) await sleep(100);
  const box = (id) => { const r = document.querySelector('.tile[data-id="' + id + '"] .icon').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)].join(' '); };
  await report({ tile1: box('1') });
  await wait(0);
  await report({ open1: await settle(invoke('open_item', { id: '1' })) });
  await report({ open2: await settle(invoke('open_item', { id: '1' })) });
  await wait(1);
  await report({ reopen: await settle(invoke('open_item', { id: '1' })) });
  await wait(2);
  const items = await invoke('list_items', {});
  const one = items.find((i) => i.id === '1');
  await invoke('save_item', { item: Object.assign({}, one, { size: 'small' }) });
  await report({ small: await settle(invoke('open_item', { id: '1' })) });
  await wait(3);
  await report({ probe: await settle(invoke('open_item', { id: '2' })) });
  await wait(4);
  const before = (await invoke('get_history', {})).length;
  const label = (await settle(invoke('open_item', { id: '2' }))).ok;
  const sized = await settle(invoke('ctx_site_size', { label, size: 'small' }));
  const hist = await invoke('get_history', {});
  await report({ sized, entries: hist.length - before, top: hist[0].label,
    size: (await invoke('list_items', {})).find((i) => i.id === '2').size });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app

state="$TAVIX_CONFIG_DIR/window_state.json"
win_of() {  # the visible window titled exactly $1
  local w="" i
  for i in $(seq 100); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
gone() {  # waits until no visible window is titled $1
  local i
  for i in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ] && return 0
    sleep 0.1
  done
  return 1
}
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# Waits until the window stays where it is and its size for three looks.
settled() {
  local was="" now same=0 i
  for i in $(seq 200); do
    now=$(xwininfo -id "$1" 2>/dev/null | grep -E 'Absolute|Width|Height' | tr -s ' ' | paste -sd' ')
    if [ -n "$now" ] && [ "$now" = "$was" ]; then same=$((same + 1)); else same=0; fi
    [ "$same" -ge 3 ] && return 0
    was=$now
    sleep 0.1
  done
  e2e_fail "window $1 did not settle"
}
inode() { stat -c %i "$state" 2>/dev/null || echo none; }
saved() { python3 -c 'import json,sys; g=json.load(open(sys.argv[1]))[sys.argv[2]]; print(g["x"],g["y"],g["w"],g["h"],g["preset"])' "$state" "$1"; }
inner() { xwininfo -id "$1" | sed -n 's/.*Width: *\([0-9]*\).*/\1/p; s/.*Height: *\([0-9]*\).*/\1/p' | paste -sd' '; }

# ---- the sites' network process comes with the first site window ----
nets() {  # the program's WebKit network processes
  local prog
  prog=$(pgrep -P "$APP_PID" | head -n 1)  # APP_PID is the time limit around the program
  ps -o args= --ppid "$prog" | grep -c WebKitNetworkProcess || true
}
e2e_wait_line "$APP_OUT" 'E2E {"tile1":"' 30
e2e_wait_for 20 "the program pages' network process" eval '[ "$(nets)" -ge 1 ]'
[ "$(nets)" = 1 ] || e2e_fail "$(nets) network processes before any site window opened"
go 0
e2e_wait_for 20 "a network process for the sites" eval '[ "$(nets)" = 2 ]'
e2e_ok "the sites' network process starts with the first site window, not before"

# ---- one window per item, reused ----
e2e_wait_line "$APP_OUT" 'E2E {"open1":{"ok":"site-' 30
label=$(grep -F 'E2E {"open1":' "$APP_OUT" | sed -n 's/.*"ok":"\(site-[0-9a-f]*\)".*/\1/p')
e2e_wait_line "$APP_OUT" "E2E {\"open2\":{\"ok\":\"$label\"}}" 20
w1=$(win_of "Loop Site")
[ -n "$w1" ] || e2e_fail "no window titled Loop Site"
[ "$(xdotool search --name '^Loop Site$' | wc -l)" -le 2 ] || e2e_fail "more than one Loop Site window"
e2e_wait_line "$APP_OUT" "E2E loaded $label $base/page.html" 20
e2e_ok "open_item opens one site window titled with the item's name; a second open reuses it"

# ---- popup and mailto: from real clicks in the page ----
xdotool windowactivate --sync "$w1" 2>/dev/null || true
e2e_wait_for 20 "the site window active" active "$w1"
xdotool mousemove --window "$w1" 100 100 click 1
pw=$(win_of "127.0.0.1")
[ -n "$pw" ] || e2e_fail "the target=_blank link opened no popup window"
e2e_wait_line "$APP_OUT" "$base/pop.html" 20
pop_at=$(date +%s%N)
e2e_ok "a target=_blank link opens a popup"
wmctrl -i -c "$pw"
gone "127.0.0.1" || e2e_fail "the popup did not close"
# What closing the popup wrote would still be there when the site window's
# close writes its geometry: checked there.
xdotool windowactivate --sync "$w1" 2>/dev/null || true
e2e_wait_for 20 "the site window active" active "$w1"
windows=$(xdotool search --onlyvisible --name '.' | wc -l)
xdotool mousemove --window "$w1" 100 300 click 1
e2e_wait_line "$APP_ERR" "[popup] dropped mailto:x@y.test (unsupported scheme)" 20
# Dropped: nothing is opened for it after that line.
[ "$(xdotool search --onlyvisible --name '.' | wc -l)" = "$windows" ] || e2e_fail "the mailto: link opened a window"
e2e_ok "a mailto: link is dropped and opens nothing"
# A site window opens one new window a second: the download's popup comes
# after that second, which here is time itself, not a stand-in for a state.
while [ $(( $(date +%s%N) - pop_at )) -lt 1100000000 ]; do sleep 0.05; done
xdotool mousemove --window "$w1" 100 500 click 1
e2e_wait_line "$APP_ERR" "[popup] hid window for $base/file.bin (never showed a document)" 20
e2e_wait_line "$APP_ERR" "[popup] closed window for $base/file.bin (never showed a document)" 20
gone "127.0.0.1" || e2e_fail "the download's popup is still on screen"
cmp -s "$www/file.bin" "$E2E_TMP/downloads/file.bin" || e2e_fail "the download is not in the download folder"
e2e_ok "a popup that only downloads is hidden while the download runs and closed when it ends"

# ---- geometry saved on close, restored on reopen ----
xdotool windowmove "$w1" 150 120
settled "$w1"
wmctrl -i -c "$w1"
gone "Loop Site" || e2e_fail "the site window did not close"
e2e_wait_for 20 "window_state.json written" test -s "$state"
first=$(saved "item:1") || e2e_fail "no geometry under item:1: $(cat "$state" 2>/dev/null)"
case "$first" in *" medium") ;; *) e2e_fail "saved geometry not under the medium preset: $first" ;; esac
keys=$(python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))))' "$state")
[ "$keys" = "item:1" ] || e2e_fail "window_state.json holds more than the site window's geometry (the popup's?): $keys"
e2e_ok "closing the popup writes no geometry"
go 1
e2e_wait_line "$APP_OUT" "E2E {\"reopen\":{\"ok\":\"$label\"}}" 20
w1=$(win_of "Loop Site")
[ -n "$w1" ] || e2e_fail "the reopened window is not visible"
settled "$w1"
written=$(inode)
wmctrl -i -c "$w1"
gone "Loop Site" || e2e_fail "the reopened window did not close"
e2e_wait_for 20 "window_state.json written again" eval '[ "$(inode)" != "$written" ]'
again=$(saved "item:1")
[ "$again" = "$first" ] || e2e_fail "reopened at $again, saved $first"
e2e_ok "closing writes the geometry under item:1 and reopening restores it ($first)"

# ---- a new size: the preset, not the remembered geometry ----
wa=$(e2e_workarea)
IFS=, read -r wax way waw wah <<<"$wa"
go 2
e2e_wait_line "$APP_OUT" "E2E {\"small\":{\"ok\":\"$label\"}}" 20
w1=$(win_of "Loop Site")
want="$(( (waw + 1) / 3 )) $(( (wah + 1) / 3 ))"
e2e_wait_for 20 "the window at the small preset ($want)" eval '[ "$(inner "$w1")" = "$want" ]'
got=$(inner "$w1")
[ "$got" = "$want" ] || e2e_fail "after the size became small the window is $got, not a third of the work area ($want)"
e2e_ok "after the item's size changes to small the preset is used ($got)"

# ---- isolation ----
go 3
e2e_wait_line "$E2E_TMP/http.log" "GET /report?" 30
e2e_wait_for 20 "the site page's report after its navigation" grep -q "%22after%22" "$E2E_TMP/http.log"
rep=$(python3 - "$E2E_TMP/http.log" <<'PY'
import sys, urllib.parse
for line in open(sys.argv[1]):
    if 'GET /report?' in line:
        print(urllib.parse.unquote(line.split('GET /report?')[1].split(' HTTP/')[0]))
PY
)
echo "$rep" | grep -qF '{"invoke":"undefined","ipc":false,"file":"failed","thumb":"failed","app":"failed"}' \
  || e2e_fail "a site page reached the bridge or a program scheme: $rep"
echo "$rep" | grep -qF '{"after":{"invoke":"undefined","ipc":false},"where":"http:"}' \
  || e2e_fail "after going to the app page the site page had a bridge or left: $rep"
e2e_ok "a site page has no invoke, no ipc handler, no tavixfile:/tavixthumb:/app: and stays without a bridge"
prog=$(pgrep -P "$APP_PID" | head -n 1)  # APP_PID is the time limit around the program
procs=$(ps -o args= --ppid "$prog" | grep -c WebKitWebProcess || true)
[ "$procs" -ge 2 ] || e2e_fail "program pages and site pages share a web process ($procs web processes)"
e2e_wait_for 20 "the sites' cookie store" test -s "$TAVIX_LOCAL_DIR/sites/cookies.sqlite"
[ -s "$TAVIX_LOCAL_DIR/sites/cookies.sqlite" ] || e2e_fail "no cookie store in the sites' own folder"
e2e_ok "sites run in web processes of their own ($procs in all) and keep their cookies in local/sites"

# ---- ctx_site_size ----
pw=$(win_of "Probe")
before=$(inner "$pw")
go 4
e2e_wait_line "$APP_OUT" 'E2E {"sized":{"ok":null},"entries":1,"top":' 20
grep -F 'E2E {"sized":' "$APP_OUT" | grep -qE '"top":"(窗口尺寸「Probe」|Window size of \\"Probe\\")","size":"small"}' \
  || e2e_fail "the undo entry or the stored size is wrong: $(grep -F 'E2E {"sized":' "$APP_OUT")"
e2e_wait_for 20 "the probe window at the small preset ($want)" eval '[ "$(inner "$pw")" = "$want" ]'
got=$(inner "$pw")
[ "$got" = "$want" ] || e2e_fail "ctx_site_size small left the window at $got (was $before, want $want)"
e2e_ok "ctx_site_size small resizes the window ($before -> $got) and stores the size with one undo entry"

# ---- the tile click toggles the window in front ----
e2e_wait_line "$APP_OUT" 'E2E {"tile1":"' 5
read -r tx ty <<<"$(grep -F 'E2E {"tile1":' "$APP_OUT" | sed -n 's/.*"tile1":"\([0-9]* [0-9]*\)".*/\1/p')"
e2e_dock_origin
w1=$(win_of "Loop Site")
xdotool windowactivate --sync "$w1" 2>/dev/null || true
e2e_wait_for 20 "the site window active" active "$w1"
xdotool mousemove $((WX + tx)) $((WY + ty)) click 1
e2e_wait_line "$APP_ERR" "[site] $label 收起到任务栏" 10
hidden() { xprop -id "$w1" _NET_WM_STATE | grep -q HIDDEN; }
e2e_wait_for 20 "the tile click to iconify the window in front" hidden
xdotool mousemove $((WX + tx)) $((WY + ty)) click 1
e2e_wait_for 20 "a second click to bring the window back" eval '! hidden'
e2e_ok "a click on the tile of the window in front iconifies it; a second click brings it back"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
