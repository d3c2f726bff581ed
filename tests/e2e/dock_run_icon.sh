#!/usr/bin/env bash
# A local item's tile shows the icon of the site its program serves: the item
# has no address of its own, its command is python's http.server on a free
# loopback port serving a page that declares a solid-colour PNG. Once the run
# is healthy at its detected address, the program fetches that address's icon
# (icons.json names the address, icons/<sha> holds the served bytes) and the
# dock's tile, keyed by the run's address, shows the picture: the screenshot
# has the icon's colour where the tile stands. The screenshot is kept as
# e2e/dock_run_icon.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
E2E_EXPECT_SECS=60

# Loopback only: a proxy from the environment must not stand between curl and the site.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

site="$E2E_TMP/site"
mkdir -p "$site"
# A colour no part of the dock's own look uses.
convert -size 64x64 'xc:#1fb8a4' "$site/mark.png"
cat >"$site/index.html" <<'HTML'
<!doctype html><html><head><title>Runner</title><link rel="icon" type="image/png" href="/mark.png"></head><body>runner</body></html>
HTML

mkdir -p "$TAVIX_CONFIG_DIR"
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[
  {"id": "1718000000000000002", "name": "Runner", "kind": "local", "url": "",
   "command": "python3 -u -m http.server 0 --bind 127.0.0.1 --directory $site", "hidden": false}
]
JSON

# The page starts the item, waits until its run is healthy at an address and
# the tile, keyed by that address, shows a decoded picture; it reports the
# address, the tile's key, the picture's kind of source and the icon box.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep, stripSettled } = e2ePage(600);
  const id = '1718000000000000002';
  try {
    await invoke('start_item', { id });
    let s = null;
    for (let i = 0; i < 400; i++) {
      s = (await invoke('list_item_states', {}))[id];
      if (s && s.running && s.healthy && s.url) break;
      await sleep(100);
    }
    if (!s || !s.healthy || !s.url) { await report({ step: 'no run', s }); return; }
    const shown = () => {
      const tile = document.querySelector(`.tile[data-id="${id}"]`);
      const img = tile && tile.querySelector('.icon img');
      return tile && tile.dataset.key === s.url && img && img.complete && img.naturalWidth > 0 ? img : null;
    };
    for (let i = 0; i < 400 && !shown(); i++) await sleep(100);
    const img = shown();
    const tile = document.querySelector(`.tile[data-id="${id}"]`);
    if (!img) { await report({ step: 'icon', url: s.url, key: tile ? tile.dataset.key : '', icon: 'none' }); return; }
    await stripSettled(() => tile.querySelector('.icon'));
    const r = tile.querySelector('.icon').getBoundingClientRect();
    await report({
      step: 'icon', url: s.url, key: tile.dataset.key,
      icon: img.getAttribute('src').replace(/^(data:[^;,]*|https?:).*/, '$1'),
      box: [r.left, r.top, r.width, r.height].map(Math.round).join(' '),
    });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

e2e_expect '{"step":"icon"'
line=$(grep -F 'E2E {"step":"icon"' "$APP_OUT" | head -n 1)
url=$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' <<<"$line")
key=$(sed -n 's/.*"key":"\([^"]*\)".*/\1/p' <<<"$line")
kind=$(sed -n 's/.*"icon":"\([^"]*\)".*/\1/p' <<<"$line")
box=$(sed -n 's/.*"box":"\([0-9 -]*\)".*/\1/p' <<<"$line")
case "$url" in http://127.0.0.1:*/) ;; *) e2e_fail "no loopback address detected for the run: $line" ;; esac
[ "$key" = "$url" ] || e2e_fail "the tile is keyed by '$key', not by the run's address $url: $line"
[ "$kind" != none ] && [ -n "$box" ] || e2e_fail "the tile shows no picture: $line"
e2e_ok "the run is healthy at $url; its tile is keyed by that address and shows a picture from $kind"

# The refresh of the run's address wrote the cache with the served bytes.
json="$TAVIX_CONFIG_DIR/icons.json"
sha=""
cached() {
  sha=$(/usr/bin/python3 -c '
import json, sys
try:
    e = json.load(open(sys.argv[1])).get(sys.argv[2])
except Exception:
    sys.exit(0)
if isinstance(e, dict): print(e.get("sha", ""))
elif isinstance(e, list) and e: print(e[0])
' "$json" "$url" 2>/dev/null || true)
  [ -n "$sha" ] && [ -f "$TAVIX_CONFIG_DIR/icons/$sha" ]
}
e2e_wait_detail() { echo " ($(cat "$json" 2>/dev/null || echo 'no icons.json'))"; }
e2e_wait_for 60 "an icons.json entry with its file for $url" cached
cmp -s "$site/mark.png" "$TAVIX_CONFIG_DIR/icons/$sha" || e2e_fail "icons/$sha differs from the served mark.png"
e2e_ok "icons.json names $url and icons/$sha holds the served bytes"

e2e_dock_origin
read -r x y w h <<<"$box"
[ "$w" -ge 8 ] && [ "$h" -ge 8 ] || e2e_fail "the icon box has no size: $box"
cx=$(( WX + x + w / 2 )) cy=$(( WY + y + h / 2 ))
png="$E2E_OUT/dock_run_icon.png"
# A loaded machine may paint late: a few screenshots before giving up.
ok=0
for _ in $(seq 20); do
  import -window root "$png"
  if e2e_pixel_near "$png" "$cx" "$cy" 31 184 164 24 2>/dev/null; then ok=1; break; fi
  sleep 0.25
done
[ "$ok" = 1 ] || e2e_fail "the tile's centre ($cx,$cy) is $(e2e_pixel "$png" "$cx" "$cy"), not the icon's colour: $png"
e2e_ok "the screenshot shows the icon's colour at the tile's centre ($cx,$cy) ($png)"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "the program ends with code 0"
