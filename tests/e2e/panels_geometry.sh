#!/usr/bin/env bash
# Panels change size both ways under openbox: the search panel shown full
# width and then switched to quarter, half and full again covers each new
# rectangle exactly (a panel shown large once must shrink again), also when
# the width changes while it is hidden and it is shown afterwards; the file
# search card shown with its preview (1000 x 620) shrinks to 720 x 620 when
# the preview is turned off; the media card stands 4 px from the strip with
# its middle at the clicked button's height, kept inside the work area for a
# button near the top. Each rectangle is the client window's X geometry
# once the window manager has settled on it, and the panel stays a fixed
# size to the window manager (its minimum and maximum size are that size). The page waits for the test's
# go before each step, so every step waits for a condition, not a pause.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
e2e_write_prefs '{"searchWidth": "full", "filePreview": true}'

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const page = e2ePage(600);
  // Runs one command, then reports the step and waits for the test's go.
  const run = async (name, cmd, args) => {
    let res = {};
    try { await invoke(cmd, args || {}); } catch (e) { res = { error: String(e) }; }
    await page.step(name, res);
  };
  await page.step('ready');
  await run('search-full', 'open_search');
  await run('search-quarter', 'set_search_width', { width: 'quarter' });
  await run('search-half', 'set_search_width', { width: 'half' });
  await run('search-full-again', 'set_search_width', { width: 'full' });
  await run('search-hidden', 'hide_search');
  await run('search-quarter-hidden', 'set_search_width', { width: 'quarter' });
  await run('search-shown-quarter', 'open_search');
  await run('search-hidden-again', 'hide_search');
  await run('files-preview', 'open_file_search');
  await run('files-no-preview', 'set_file_preview', { on: false });
  await run('files-hidden', 'hide_file_search');
  await run('media-at-500', 'open_media_panel', { y: 500 });
  await run('media-hidden', 'hide_media_panel');
  await run('media-at-5', 'open_media_panel', { y: 5 });
}));
JS
e2e_start_app_script "$E2E_TMP/dock.js"

panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[$1]})\$" 2>/dev/null | head -n 1 || true; }
# The client window's rectangle on screen: x,y,width,height.
geom() { xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
  /Width:/{w=$NF} /Height:/{h=$NF} END{print x","y","w","h}'; }
at() { local w; w=$(panel_wid "$1"); [ -n "$w" ] && [ "$(geom "$w")" = "$2" ]; }
where() { local w; w=$(panel_wid "$1"); [ -n "$w" ] && geom "$w" || echo "not shown"; }
# step <name>: waits for the page's report of the step, which must not carry an error.
step() {
  e2e_wait_line "$APP_OUT" "\"step\":\"$1\"" 30
  ! grep -F "\"step\":\"$1\"" "$APP_OUT" | grep -qF '"error"' || e2e_fail "step $1: $(grep -F "\"step\":\"$1\"" "$APP_OUT")"
}
# expect <panel> <x,y,w,h> <what>: waits until the panel covers the rectangle.
expect() {
  local label=$1 rect=$2 what=$3
  e2e_wait_detail() { echo " (the $label panel is at $(where "$label"), expected $rect)"; }
  e2e_wait_for 20 "$what" at "$label" "$rect"
  # Still a fixed size to the window manager: its hints hold it at this size.
  local w h
  IFS=, read -r _ _ w h <<<"$rect"
  [ "$(size_hints "$(panel_wid "$label")")" = "$w $h $w $h" ] \
    || e2e_fail "$what: size hints $(size_hints "$(panel_wid "$label")"), expected minimum = maximum = $w $h"
  e2e_ok "$what: $rect"
}
# The minimum and maximum size the window asks the window manager for.
size_hints() { xprop -id "$1" WM_NORMAL_HINTS | awk '/minimum size/{a=$(NF-2)" "$NF} /maximum size/{b=$(NF-2)" "$NF} END{print a" "b}'; }
hidden() { [ -z "$(panel_wid "$1")" ]; }

step ready
for label in search filesearch; do e2e_wait_line "$APP_ERR" "[$label] page Finished at" 30; done
[ "$(e2e_workarea)" = "0,0,1844,1080" ] || e2e_fail "work area is $(e2e_workarea)"
e2e_go ready

# Monitor 1920 x 1080, strip 76 px wide on the right.
step search-full
expect search "0,0,1920,1080" "open_search in full width covers the monitor"
e2e_go search-full
step search-quarter
expect search "1364,0,480,1080" "switched to quarter, it shrinks to the column beside the strip"
e2e_go search-quarter
step search-half
expect search "884,0,960,1080" "switched to half, it grows to the half column"
e2e_go search-half
step search-full-again
expect search "0,0,1920,1080" "switched to full again, it covers the monitor again"
e2e_go search-full-again

step search-hidden
e2e_wait_for 20 "the search panel hidden" hidden search
e2e_go search-hidden
step search-quarter-hidden
e2e_go search-quarter-hidden
step search-shown-quarter
expect search "1364,0,480,1080" "switched to quarter while hidden, the next show is the quarter column"
e2e_go search-shown-quarter
step search-hidden-again
e2e_wait_for 20 "the search panel hidden again" hidden search
e2e_go search-hidden-again

# The file search card in the middle of the work area.
step files-preview
expect filesearch "460,230,1000,620" "open_file_search with the preview on shows the wide card"
e2e_go files-preview
step files-no-preview
expect filesearch "600,230,720,620" "the preview turned off, the card shrinks"
e2e_go files-no-preview
step files-hidden
e2e_wait_for 20 "the file search hidden" hidden filesearch
e2e_go files-hidden

# The media card beside the strip, 320 x 240, its middle at the clicked
# button's y (CSS pixels of the strip's page, at scale 1) below the strip
# window's top.
e2e_dock_origin
step media-at-500
expect media "1520,$((WY + 500 - 120)),320,240" "open_media_panel clicked at y 500 centres the card on the button"
e2e_go media-at-500
step media-hidden
e2e_wait_for 20 "the media card hidden" hidden media
e2e_go media-hidden
step media-at-5
expect media "1520,0,320,240" "clicked at y 5, the card stays inside the work area"
e2e_go media-at-5
