#!/usr/bin/env bash
# The dock page draws the tiles of items.json with their labels. Three items
# with distinct names, one of them hidden, are written into a fresh
# configuration folder; under openbox the strip shows the two visible ones
# in file order (names read back from the page) and the screenshot has
# something drawn where each label stands, while the card's empty space
# below the tiles is plain. The screenshot is kept as e2e/dock_tiles.png in
# the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
cat >"$TAVIX_CONFIG_DIR/items.json" <<'JSON'
[
  {"id": "1718000000000000001", "name": "Alpha", "url": "https://alpha.example/", "hidden": false},
  {"id": "1718000000000000002", "name": "Hidden", "url": "https://hidden.example/", "hidden": true},
  {"id": "1718000000000000003", "name": "Bravo", "url": "https://bravo.example/", "hidden": false}
]
JSON

# Once the tiles are there and the strip has settled, the page reports the
# labels' texts and boxes (viewport pixels), and the box of the empty card
# space under the last thing drawn on it (tiles, feature icons, buttons).
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { sleep, stripSettled } = e2ePage(0);
  const box = (r) => [r.left, r.top, r.width, r.height].map(Math.round).join(' ');
  for (let i = 0; i < 150 && document.querySelectorAll('.tile .label').length === 0; i++) await sleep(100);
  await stripSettled(() => document.querySelectorAll('.tile .label'));
  const labels = [...document.querySelectorAll('.tile .label')];
  const tiles = document.getElementById('tiles').getBoundingClientRect();
  const card = document.getElementById('card').getBoundingClientRect();
  let bottom = tiles.bottom;
  for (const el of document.getElementById('card').querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden') bottom = Math.max(bottom, r.bottom);
  }
  const below = { left: tiles.left + 4, top: bottom + 12, width: tiles.width - 8, height: 16 };
  await invoke('__e2e_report', {
    names: labels.map((l) => l.textContent),
    hiddenInPage: document.body.textContent.includes('Hidden'),
  });
  await invoke('__e2e_report', {
    boxes: labels.map((l) => box(l.getBoundingClientRect())).join(','),
    below: card.bottom >= below.top + below.height ? box(below) : '',
  });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app

e2e_wait_line "$APP_OUT" 'E2E {"names":' 40
grep -qF 'E2E {"names":["Alpha","Bravo"],"hiddenInPage":false}' "$APP_OUT" \
  || e2e_fail "tiles are not the two visible items in order: $(grep -F 'E2E {"names":' "$APP_OUT")"
e2e_ok "the page shows tiles Alpha and Bravo; the hidden item has none"

e2e_wait_line "$APP_OUT" 'E2E {"boxes":' 10
line=$(grep -F 'E2E {"boxes":' "$APP_OUT" | head -n 1)
boxes=$(sed -n 's/.*"boxes":"\([0-9 ,-]*\)".*/\1/p' <<<"$line")
below=$(sed -n 's/.*"below":"\([0-9 -]*\)".*/\1/p' <<<"$line")
[ -n "$boxes" ] || e2e_fail "no label boxes in: $line"

e2e_dock_origin
wx=$WX wy=$WY

png="$E2E_OUT/dock_tiles.png"

# Standard deviation of a crop's grey levels, in 0..1000 (text on a flat card
# gives tens to hundreds; a flat area gives about 0).
spread() {
  local x=$1 y=$2 w=$3 h=$4
  convert "$png" -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage -colorspace Gray \
    -format '%[fx:int(1000*standard_deviation)]' info:
}

# Painted: every label's box shows something on a fresh screenshot.
IFS=',' read -ra list <<<"$boxes"
painted() {
  local b x y w h
  import -window root "$png" || return 1
  for b in "${list[@]}"; do
    read -r x y w h <<<"$b"
    [ "$w" -ge 8 ] && [ "$h" -ge 6 ] || return 0  # the loop below says what is wrong
    [ "$(spread "$x" "$y" "$w" "$h")" -ge 20 ] || return 1
  done
}
e2e_wait_for 20 "the labels painted" painted

n=0
spreads=""
for b in "${list[@]}"; do
  read -r x y w h <<<"$b"
  n=$((n + 1))
  [ "$w" -ge 8 ] && [ "$h" -ge 6 ] || e2e_fail "label $n has no size: $b"
  s=$(spread "$x" "$y" "$w" "$h")
  [ "$s" -ge 20 ] || e2e_fail "label $n ($b) looks blank on the screenshot (spread $s): $png"
  spreads="$spreads $s"
done
[ "$n" = 2 ] || e2e_fail "expected two label boxes, got $n"
[ -n "$below" ] || e2e_fail "no empty card space under the tiles to compare with"
read -r x y w h <<<"$below"
s=$(spread "$x" "$y" "$w" "$h")
[ "$s" -lt 20 ] || e2e_fail "the empty card space is not plain (spread $s): the check above proves nothing"
e2e_ok "the screenshot shows text where both labels stand (spread$spreads; empty card $s) ($png)"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "the program ends with code 0"
