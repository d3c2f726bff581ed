#!/usr/bin/env bash
# A tile's colours on screen, in the dark and the light theme: the letter of
# an item is drawn on its own colour (never on the badge's), and its badge
# on the badge colour at the icon's top-right corner; a badge without a
# colour is drawn in the default red and an item without a badge shows none.
# Screenshots: e2e/dock_tile_colours_{dark,light}.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
cat >"$TAVIX_CONFIG_DIR/items.json" <<'JSON'
[
  {"id": "1718000000000000001", "name": "Green", "url": "https://green.example/", "color": "#2da44e", "badge": "7", "badgeColor": "#1f6feb", "hidden": false},
  {"id": "1718000000000000002", "name": "Navy", "url": "https://navy.example/", "color": "#1b2a6b", "badge": "new", "badgeColor": "", "hidden": false},
  {"id": "1718000000000000003", "name": "Olive", "url": "https://olive.example/", "color": "#808000", "badge": "", "badgeColor": "#1f6feb", "hidden": false}
]
JSON

# The page reports each tile's icon and badge boxes (viewport pixels) once
# the tiles are drawn, then waits for the screenshot before it quits.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep, step, stripSettled } = e2ePage(400);
  for (let i = 0; i < 150 && document.querySelectorAll('.tile').length < 3; i++) await sleep(100);
  const box = (el) => {
    if (!el) return '';
    const r = el.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(Math.round).join(' ');
  };
  await stripSettled(() => document.querySelectorAll('.tile .icon, .tile .badge'));
  const tiles = [...document.querySelectorAll('.tile')];
  await step('drawn', {
    light: document.body.classList.contains('light'),
    icons: tiles.map((t) => box(t.querySelector('.icon'))),
    badges: tiles.map((t) => box(t.querySelector('.badge'))),
  });
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"

# near <png> <x> <y> <r> <g> <b> <what>
near() { e2e_pixel_near "$1" $(( WX + $2 )) $(( WY + $3 )) "$4" "$5" "$6" 20 || e2e_fail "$7"; }

# run_with <GTK theme> <word>
run_with() {
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-theme-name=%s\n' "$1" >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  rm -f "$TAVIX_CONFIG_DIR/sync.json"
  e2e_start_app
  e2e_wait_line "$APP_OUT" '"step":"drawn"' 40
  local line want=false
  line=$(grep -F '"step":"drawn"' "$APP_OUT" | tail -n 1)
  [ "$2" = light ] && want=true
  grep -qF "\"light\":$want" <<<"$line" || e2e_fail "$1: the page is not $2: $line"
  local icons badges
  icons=$(sed -n 's/.*"icons":\["\([^]]*\)"\].*/\1/p' <<<"$line" | sed 's/","/,/g')
  badges=$(sed -n 's/.*"badges":\["\([^]]*\)"\].*/\1/p' <<<"$line" | sed 's/","/,/g')
  IFS=, read -r i1 i2 i3 <<<"$icons"
  IFS=, read -r b1 b2 b3 <<<"$badges"
  [ -n "$b1" ] && [ -n "$b2" ] || e2e_fail "$2: a badge is not drawn: $line"
  [ -z "$b3" ] || e2e_fail "$2: an empty badge is drawn: $line"

  e2e_dock_origin
  # The frame after the report is on screen once a shot shows the first
  # badge's colour; until then the page may still be painting.
  local png="$E2E_OUT/dock_tile_colours_$2.png"
  local x y w h
  read -r x y w h <<<"$b1"
  # Above the text, half way across: the badge's own colour.
  local bx=$(( x + w / 2 )) by=$(( y + 1 ))
  shot_has_badge() {
    import -window root "$png" 2>/dev/null && e2e_pixel_near "$png" $(( WX + bx )) $(( WY + by )) 31 111 235 20 2>/dev/null
  }
  e2e_wait_for 10 "the first badge in its colour on screen" shot_has_badge

  # Letter backgrounds: a point left of the letter, half way down the icon.
  read -r x y w h <<<"$i1"; near "$png" $(( x + w / 7 )) $(( y + h / 2 )) 45 164 78 "$2: the first letter is not on its colour"
  read -r x y w h <<<"$i2"; near "$png" $(( x + w / 7 )) $(( y + h / 2 )) 27 42 107 "$2: the second letter is not on its colour"
  read -r x y w h <<<"$i3"; near "$png" $(( x + w / 7 )) $(( y + h / 2 )) 128 128 0 "$2: the third letter is not on its colour"
  # The second badge has no colour of its own: the default red.
  read -r x y w h <<<"$b2"; near "$png" $(( x + w / 2 )) $(( y + 1 )) 244 112 103 "$2: the badge without a colour is not red"
  # The badge stands on the icon's top-right corner.
  local ix iy iw ih
  read -r ix iy iw ih <<<"$i1"
  read -r x y w h <<<"$b1"
  [ $(( x + w )) -ge $(( ix + iw )) ] && [ "$x" -lt $(( ix + iw )) ] && [ "$y" -le $(( iy + 2 )) ] \
    || e2e_fail "$2: the badge ($b1) is not on the icon's top-right corner ($i1)"

  e2e_go drawn
  e2e_wait_exit "$APP_PID" 20
  e2e_ok "$2: letters on their colours, badges on theirs ($png)"
}

run_with Adwaita-dark dark
run_with Adwaita light
