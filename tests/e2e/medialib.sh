#!/usr/bin/env bash
# The media-library panel of the real program under openbox. A root of 30
# generated JPEGs with distinct times, beside a picture in a linked folder
# and one in a ".hidden" folder: open_media_library shows 30 tiles, newest
# first, each with its thumbnail through tavixthumb: (answering 200), and
# the 全部 chip counts 30; a click on a tile opens the viewer on the picture
# through tavixfile:; Esc closes the viewer, a second Esc hides the panel.
# A screenshot of the grid goes to the build's e2e folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

media="$E2E_TMP/media"
mkdir -p "$media/2024" "$media/.hidden" "$E2E_TMP/elsewhere" "$TAVIX_CONFIG_DIR"
# Picture i is i minutes past a fixed time: p30 is the newest.
for i in $(seq -w 1 30); do
  f="$media/2024/p$i.jpg"
  convert -size 96x64 "xc:rgb($((10#$i * 8)),90,160)" "$f"
  touch -d "2024-05-01 10:$i:00" "$f"
done
convert -size 96x64 xc:red "$E2E_TMP/elsewhere/linked.jpg"
touch -d "2025-01-01 00:00:00" "$E2E_TMP/elsewhere/linked.jpg"
ln -s "$E2E_TMP/elsewhere" "$media/linked"
convert -size 96x64 xc:green "$media/.hidden/secret.jpg"
e2e_write_prefs "$(printf '{"lang":"zh","mediaRoots":[{"name":"相册","path":"%s"}]}' "$media")"

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(1200);
  try {
    await step('ready');
    await invoke('open_media_library', {});
    await report({ step: 'opened' });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
})();
JS
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('medialib.html')) (async () => {
  const { report, until } = e2ePage(1);
  const tiles = () => Array.from(document.querySelectorAll('.ml-tile'));
  // A tile away from the visible part shows a blank data: picture: drawn
  // means its own thumbnail arrived.
  const drawn = (t) => { const i = t.querySelector('img');
    return i && /^tavixthumb:/.test(i.getAttribute('src')) && i.complete && i.naturalWidth > 1; };
  // Tile pictures load lazily: the rows below the fold are drawn once the
  // grid is scrolled to them.
  const body = document.getElementById('ml-body');
  await until(() => tiles().length === 30 && tiles().slice(0, 7).every(drawn));
  await until(() => { body.scrollTop = body.scrollHeight; return tiles().every(drawn); });
  // Back at the top, with the first tile's own thumbnail drawn again.
  await until(() => { body.scrollTop = 0; return body.scrollTop === 0 && drawn(tiles()[0]); });
  const first = tiles()[0].querySelector('img').getAttribute('src');
  const answer = await fetch(first).then((r) => r.status + ' ' + r.headers.get('content-type'), (e) => String(e));
  const r = tiles()[0].getBoundingClientRect();
  await report({ step: 'grid', tiles: tiles().length, drawn: tiles().filter(drawn).length,
    names: tiles().map((t) => t.getAttribute('aria-label')).join(','),
    chips: Array.from(document.querySelectorAll('.ml-chip')).map((c) => c.textContent).join('|'),
    count: document.getElementById('ml-count').textContent, thumb: first.split('?')[0].split('/').pop(), answer,
    x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
  const vimg = document.getElementById('ml-vimg');
  await until(() => !document.getElementById('ml-viewer').hidden && vimg.complete && vimg.naturalWidth > 0);
  await report({ step: 'viewer', src: vimg.getAttribute('src'), size: vimg.naturalWidth + 'x' + vimg.naturalHeight,
    cap: document.getElementById('ml-vcap').textContent });
  await until(() => document.getElementById('ml-viewer').hidden);
  await report({ step: 'viewer closed' });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
E2E_APP_LIMIT=120
e2e_start_app

panel_wid() { xdotool search --onlyvisible --name '^(媒体库|Media library)$' 2>/dev/null | head -n 1 || true; }
active() { [ -n "$1" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
e2e_go ready
e2e_wait_for 30 "open_media_library to show the panel" eval '[ -n "$(panel_wid)" ]'

names=$(for i in $(seq -w 30 -1 1); do printf 'p%s.jpg,' "$i"; done)
names=${names%,}
E2E_EXPECT_SECS=60
e2e_expect "{\"step\":\"grid\",\"tiles\":30,\"drawn\":30,\"names\":\"$names\",\"chips\":\"全部30|相册30\",\"count\":\"共 30 项\",\"thumb\":\"$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$media/2024/p30.jpg")\",\"answer\":\"200 image/jpeg\""
e2e_ok "30 tiles newest first, each drawn from its tavixthumb: thumbnail (200 image/jpeg); 全部 counts 30; the linked and the hidden folder are left out"
import -window root "$E2E_OUT/medialib_grid.png" 2>/dev/null || e2e_fail "no screenshot"
e2e_ok "screenshot: $E2E_OUT/medialib_grid.png"

# A real click on the first tile, at its place on the screen.
line=$(grep -F 'E2E {"step":"grid"' "$APP_OUT" | head -n 1)
x=$(sed -n 's/.*"x":\([0-9]*\).*/\1/p' <<<"$line")
y=$(sed -n 's/.*"y":\([0-9]*\).*/\1/p' <<<"$line")
wid=$(panel_wid)
geo=$(xwininfo -id "$wid")
wx=$(sed -n 's/.*Absolute upper-left X: *\([-0-9]*\).*/\1/p' <<<"$geo")
wy=$(sed -n 's/.*Absolute upper-left Y: *\([-0-9]*\).*/\1/p' <<<"$geo")
xdotool mousemove $((wx + x)) $((wy + y)) click 1
file=$(python3 -c 'import sys, urllib.parse; print("tavixfile://localhost/" + urllib.parse.quote(sys.argv[1], safe=""))' "$media/2024/p30.jpg")
e2e_expect "{\"step\":\"viewer\",\"src\":\"$file\",\"size\":\"96x64\",\"cap\":\"相册 · 2024/p30.jpg\"}"
e2e_ok "a click on the newest tile opens the viewer on its picture through tavixfile:"

e2e_wait_for 20 "the panel to have the focus" eval 'active "$(panel_wid)" || { xdotool windowactivate "$(panel_wid)" 2>/dev/null; false; }'
xdotool key Escape
e2e_expect '{"step":"viewer closed"}'
[ -n "$(panel_wid)" ] || e2e_fail "the first Esc hid the panel"
e2e_ok "the first Esc closes the viewer and leaves the panel"
xdotool key Escape
e2e_wait_for 20 "the second Esc to hide the panel" eval '[ -z "$(panel_wid)" ]'
e2e_ok "the second Esc hides the panel"
grep -q '"step":"error"' "$APP_OUT" && e2e_fail "the page script failed"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "done"
