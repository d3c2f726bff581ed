#!/usr/bin/env bash
# A website item's icon, end to end: a small site on 127.0.0.1 (python's
# http.server, started and stopped here) declares a solid-colour PNG in its
# page; the real program with that one item fetches it through curl, writes
# icons.json and icons/<sha> with exactly the served bytes, and the dock's
# tile shows the picture: the screenshot has the icon's colour where the tile
# stands; started again with the site stopped, the tile shows the cached
# picture. The screenshot is kept as e2e/dock_site_icon.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

# Loopback only: a proxy from the environment must not stand between curl and the site.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

site="$E2E_TMP/site"
mkdir -p "$site"
# A colour no part of the dock's own look uses.
convert -size 64x64 'xc:#d0209a' "$site/mark.png"
cat >"$site/index.html" <<'HTML'
<!doctype html><html><head><title>Fixture</title><link rel="icon" type="image/png" href="/mark.png"></head><body>fixture</body></html>
HTML

# The server picks a free port and says which (printed before serving).
/usr/bin/python3 - "$site" >"$E2E_TMP/site.out" 2>"$E2E_TMP/site.err" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
SITE_PID=$!
E2E_PIDS+=("$SITE_PID")
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$E2E_TMP/site.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || e2e_fail "the fixture site did not start"
url="http://127.0.0.1:$port/"
curl -q -sf --noproxy '*' -o /dev/null "$url" || e2e_fail "the fixture site does not answer at $url"

mkdir -p "$TAVIX_CONFIG_DIR"
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[
  {"id": "1718000000000000001", "name": "Fixture", "url": "$url", "hidden": false}
]
JSON

# The page reports once the tile shows a decoded picture: where its icon box
# stands (viewport pixels) and which kind of source the picture came from.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { sleep, stripSettled } = e2ePage(0);
  const shown = () => {
    const img = document.querySelector('.tile .icon img');
    return img && img.complete && img.naturalWidth > 0 ? img : null;
  };
  for (let i = 0; i < 400 && !shown(); i++) await sleep(100);
  const img = shown();
  if (!img) { await invoke('__e2e_report', { icon: 'none' }); return; }
  await stripSettled(() => document.querySelector('.tile .icon'));
  const r = document.querySelector('.tile .icon').getBoundingClientRect();
  await invoke('__e2e_report', {
    icon: img.getAttribute('src').replace(/^(data:[^;,]*|https?:).*/, '$1'),
    box: [r.left, r.top, r.width, r.height].map(Math.round).join(' '),
  });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app

# The refresh writes the cache: icons.json names the site, icons/<sha> holds the served bytes.
json="$TAVIX_CONFIG_DIR/icons.json"
deadline=$(( $(date +%s) + 60 ))
sha=""
while :; do
  sha=$(/usr/bin/python3 -c '
import json, sys
try:
    e = json.load(open(sys.argv[1])).get(sys.argv[2])
except Exception:
    sys.exit(0)
if isinstance(e, dict): print(e.get("sha", ""))
elif isinstance(e, list) and e: print(e[0])
' "$json" "$url" 2>/dev/null || true)
  [ -n "$sha" ] && [ -f "$TAVIX_CONFIG_DIR/icons/$sha" ] && break
  [ "$(date +%s)" -lt "$deadline" ] || e2e_fail "no icons.json entry with its file for $url: $(cat "$json" 2>/dev/null || echo 'no icons.json')"
  kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the program ended before writing the icon"
  sleep 0.2
done
cmp -s "$site/mark.png" "$TAVIX_CONFIG_DIR/icons/$sha" || e2e_fail "icons/$sha differs from the served mark.png"
grep -qF '"image/png"' "$json" || e2e_fail "icons.json has no image/png entry: $(cat "$json")"
e2e_ok "icons.json names $url and icons/$sha holds the served bytes"

e2e_wait_line "$APP_OUT" 'E2E {"icon":' 60
line=$(grep -F 'E2E {"icon":' "$APP_OUT" | head -n 1)
kind=$(sed -n 's/.*"icon":"\([^"]*\)".*/\1/p' <<<"$line")
box=$(sed -n 's/.*"box":"\([0-9 -]*\)".*/\1/p' <<<"$line")
[ "$kind" != none ] && [ -n "$box" ] || e2e_fail "the tile shows no picture: $line"
e2e_ok "the tile shows a picture from $kind"

e2e_dock_origin

read -r x y w h <<<"$box"
[ "$w" -ge 8 ] && [ "$h" -ge 8 ] || e2e_fail "the icon box has no size: $box"
cx=$(( WX + x + w / 2 )) cy=$(( WY + y + h / 2 ))
png="$E2E_OUT/dock_site_icon.png"
# A loaded machine may paint late: screenshots until the icon is there.
icon_painted() { import -window root "$png" && e2e_pixel_near "$png" "$cx" "$cy" 208 32 154 24 2>/dev/null; }
e2e_wait_detail() { echo " (the tile's centre ($cx,$cy) is $(e2e_pixel "$png" "$cx" "$cy"), not the icon's colour: $png)"; }
e2e_wait_for 30 "the icon painted at the tile's centre" icon_painted
e2e_ok "the screenshot shows the icon's colour at the tile's centre ($cx,$cy) ($png)"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "the program ends with code 0"

# A second start with the site gone: the tile's picture comes from the cache.
kill "$SITE_PID"
wait "$SITE_PID" 2>/dev/null || true
e2e_start_app
e2e_wait_line "$APP_OUT" 'E2E {"icon":' 60
line=$(grep -F 'E2E {"icon":' "$APP_OUT" | head -n 1)
grep -qF '"icon":"data:image/png"' <<<"$line" || e2e_fail "after a restart the tile does not show the cached picture: $line"
e2e_ok "after a restart with the site stopped, the tile shows the cached picture"
kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "the second run ended with code $E2E_RC"
