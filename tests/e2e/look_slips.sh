#!/usr/bin/env bash
# The small parts a new user reads, in English, in the dark and the light
# theme under openbox: the search panel's application tiles and headers on
# its card, the settings' edge-wheel switches (one line each) and monitor
# rows, the clipboard panel's file rows ("1 item", "2 files"), a note's
# window title, the screen chooser's rows and the editor's icon hint; a
# tile's tooltip goes away when its menu opens.
# Without a compositor the strip, the menu and a panel are cut to their
# rounded cards (a corner pixel is outside the window's shape, the middle inside).
# Screenshots: e2e/look_slips_<part>_<theme>.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-240}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR" "$XDG_DATA_HOME/applications"
for a in Alpha Bravo Charlie; do
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=/bin/true\n' "$a" >"$XDG_DATA_HOME/applications/$a.desktop"
done
printf 'x' >"$E2E_TMP/one.txt"
printf 'y' >"$E2E_TMP/two.txt"
uri() { printf 'file://%s' "$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1")"; }

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep, step, stripSettled } = e2ePage(600);
  const rowsAtLeast = async (n) => {
    for (let i = 0; i < 200; i++) {
      const rows = await invoke('list_clipboard', {});
      if (rows.length >= n) return rows;
      await sleep(100);
    }
    return invoke('list_clipboard', {});
  };
  const inWindow = (label, script) => invoke('__test_eval', { label, script });
  try {
    await step('ready');
    const rows = await rowsAtLeast(3);
    await invoke('open_search', {});
    await step('search');
    await invoke('hide_search', {});
    await invoke('open_clipboard', {});
    await step('clipboard', { rows: rows.length });
    await invoke('open_settings', {});
    // The edge-wheel rows in view, once the page has them (asked again
    // while it loads).
    for (let i = 0; i < 20; i++) {
      await inWindow('settings', "{ const e = document.getElementById('es-on'); if (e) e.scrollIntoView({ block: 'center' }); }");
      await sleep(150);
    }
    await step('settings');
    const text = rows.find((r) => r.kind === 'text');
    await invoke('open_note', { id: text.id });
    await step('note');
    await invoke('close_window', { label: 'note_' + text.id }).catch(() => {});
    await invoke('open_editor', {});
    // An address whose site has no icon, given (again while the page loads)
    // until the hint under the icon field answers.
    for (let i = 0; i < 20; i++) {
      await inWindow('editor', "{ const u = document.getElementById('url'), s = document.querySelector('.icon-status'); if (u && s && !s.textContent) { u.value = 'http://127.0.0.1:9/'; u.dispatchEvent(new Event('change')); } }");
      await sleep(200);
    }
    await step('editor');
    await invoke('close_window', { label: 'editor' });
    await stripSettled(() => document.querySelector('.tile .icon'));
    let bottom = 0;
    for (const el of document.getElementById('card').children) bottom = Math.max(bottom, el.getBoundingClientRect().bottom);
    const tile = document.querySelector('.tile .icon').getBoundingClientRect();
    await step('menu', { empty: [Math.round(innerWidth / 2), Math.round(bottom + 20)],
                         tile: [Math.round(tile.left + tile.width / 2), Math.round(tile.top + tile.height / 2)] });
    await invoke('close_window', { label: 'dockmenu' });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"

shot() { import -window root "$E2E_OUT/look_slips_$1_$2.png" 2>/dev/null || e2e_fail "no screenshot of $1"; }
tips() { [ "$(e2e_xtool tooltips)" = "$1" ]; }
# A tooltip shown, or else every tenth look a pixel's move over the tile. A
# hand never holds still, but xdotool sends the tile one motion event; one
# light round out of many saw no tooltip in 10 s with the pointer at rest on
# the tile, and GTK asks a widget for its tooltip again only on motion. The
# moves are far enough apart (a second or more) for the hover time to run out.
nudges=0
tip_shown() {
  tips 1 && return 0
  nudges=$((nudges + 1))
  if [ $((nudges % 10)) = 0 ]; then
    if [ $((nudges % 20)) = 0 ]; then xdotool mousemove_relative -- -1 0; else xdotool mousemove_relative 1 0; fi
  fi
  return 1
}
visible() { [ -n "$(xdotool search --onlyvisible --name "^($1)\$" 2>/dev/null | head -n 1)" ]; }

# rounded <window id>: cut to a rounded card: the corners out, the middle
# and the middle of the left side in.
rounded() {
  local W H
  eval "$(xdotool getwindowgeometry --shell "$1")"
  W=$WIDTH H=$HEIGHT
  [ "$(e2e_xtool inside "$1" 0 0)" = out ] && [ "$(e2e_xtool inside "$1" $((W - 1)) $((H - 1)))" = out ] &&
    [ "$(e2e_xtool inside "$1" $((W / 2)) $((H / 2)))" = in ] && [ "$(e2e_xtool inside "$1" 0 $((H / 2)))" = in ]
}

# Whether the newest stored clipboard entry is a files entry of $1 files.
top_files() {
  python3 - "$TAVIX_CONFIG_DIR/clipboard.json" "$1" <<'PY' 2>/dev/null
import json, sys
e = json.load(open(sys.argv[1]))
sys.exit(0 if e and e[0].get("kind") == "files" and len(e[0].get("files", [])) == int(sys.argv[2]) else 1)
PY
}

run_with() {
  printf '{"lang":"en","theme":"%s"}' "$1" >"$TAVIX_CONFIG_DIR/prefs.json"
  rm -f "$TAVIX_CONFIG_DIR/sync.json"
  e2e_start_app
  e2e_wait_line "$APP_OUT" '"step":"ready"' 40
  printf '%s\r\n%s\r\n' "$(uri "$E2E_TMP/one.txt")" "$(uri "$E2E_TMP/two.txt")" | xclip -selection clipboard -t text/uri-list -i

  # Each copy is stored before the next, so they are three entries, not one.
  e2e_wait_for 20 "the two-file copy stored" top_files 2
  printf '%s\r\n' "$(uri "$E2E_TMP/one.txt")" | xclip -selection clipboard -t text/uri-list -i
  e2e_wait_for 20 "the one-file copy stored" top_files 1
  printf 'a text to note' | xclip -selection clipboard -i
  e2e_go ready
  e2e_wait_line "$APP_OUT" '"step":"search"' 30
  e2e_wait_for 10 "the search panel" visible "${E2E_PANEL_TITLE[search]}"
  sleep 1; shot search "$1"; e2e_go search
  e2e_wait_line "$APP_OUT" '"step":"clipboard"' 30
  e2e_wait_for 10 "the clipboard panel" visible "${E2E_PANEL_TITLE[clipboard]}"
  e2e_wait_for 10 "the clipboard panel cut to its rounded card" \
    rounded "$(xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[clipboard]})\$" | head -n 1)"
  sleep 1; shot clipboard "$1"; e2e_go clipboard
  e2e_wait_line "$APP_OUT" '"step":"settings"' 30
  sleep 1; shot settings "$1"; e2e_go settings
  e2e_wait_line "$APP_OUT" '"step":"note"' 30
  e2e_wait_for 10 "the note titled Text note" visible 'Text note'
  sleep 1; shot note "$1"; e2e_go note
  e2e_wait_line "$APP_OUT" '"step":"editor"' 30
  sleep 1.5; shot editor "$1"; e2e_go editor
  e2e_wait_line "$APP_OUT" '"step":"menu"' 30
  local ex ey tx ty line theme=$1
  line=$(grep -F '"step":"menu"' "$APP_OUT" | tail -n 1)
  read -r ex ey <<<"$(sed -n 's/.*"empty":\[\([0-9-]*\),\([0-9-]*\)\].*/\1 \2/p' <<<"$line")"
  read -r tx ty <<<"$(sed -n 's/.*"tile":\[\([0-9-]*\),\([0-9-]*\)\].*/\1 \2/p' <<<"$line")"
  e2e_dock_origin
  # A tile's tooltip, then its menu: the tooltip goes when the menu opens.
  xdotool mousemove $((WX + tx)) $((WY + ty))
  # A timeout says where the pointer was, what window it was over, whether
  # a client held it, and shows the screen.
  e2e_wait_detail() {
    local w png="$E2E_OUT/look_slips_no_tooltip_$theme.png"
    w=$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')
    import -window root "$png"
    echo " (pointer $(xdotool getmouselocation | cut -d' ' -f1-2), over $w \"$(xdotool getwindowname "$w" 2>&1)\", tile at $((WX + tx)),$((WY + ty)), pointer $(e2e_xtool pointer-free && echo free || echo held by a client), $png)"
  }
  nudges=0
  e2e_wait_for 15 "the tile's tooltip" tip_shown
  unset -f e2e_wait_detail
  xdotool click 3
  e2e_wait_for 10 "the tile menu" visible 'dock menu'
  e2e_wait_for 10 "no tooltip over the tile menu" tips 0
  sleep 0.5; shot tile_menu "$1"
  xdotool key Escape
  e2e_wait_for 10 "the tile menu closed" eval '! visible "dock menu"'
  xdotool mousemove $((WX + ex)) $((WY + ey)) click 3
  e2e_wait_for 10 "the screen chooser" visible 'dock menu'
  sleep 1; shot menu "$1"
  e2e_wait_for 10 "the strip cut to its rounded card" rounded "$(e2e_dock_wid)"
  e2e_wait_for 10 "the menu cut to its rounded card" rounded "$(xdotool search --onlyvisible --name '^dock menu$' | head -n 1)"
  e2e_go menu
  e2e_wait_exit "$APP_PID" 30
  # Panels and windows shown again and again: X11's missing backdrop is said once.
  [ "$(grep -c 'no backdrop behind windows on X11' "$APP_ERR")" = 1 ] \
    || e2e_fail "$1: the backdrop line is logged $(grep -c 'no backdrop behind windows on X11' "$APP_ERR") times"
  e2e_ok "$1: screenshots kept"
}

run_with dark
run_with light
