#!/usr/bin/env bash
# Two monitors side by side (1920x1080 each, the right one from x=1920) under
# openbox, the strip on the right edge of the left monitor. X11 struts count
# from the root's edges, so a band there would reserve the whole right monitor
# as well: the program sets no strut and says so, the strip still stands in
# its band at the inner edge, and a window maximised on the right monitor
# keeps all of it. Screenshot: e2e/dock_two_monitors.png in the build folder.
# Then a site window remembered on the right monitor opens there, and when
# that monitor is turned off (RandR, the screen keeping its size) under a
# window manager that leaves windows where they were (none: openbox would
# move it itself), the window, now off every monitor, is brought back to its
# preset on the dock's monitor.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_two_monitors "$@"
e2e_setup
e2e_start_openbox
ob_pid=${E2E_WM_PIDS[-1]}

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
# A website item whose window was last on the right monitor.
www="$E2E_TMP/www"
mkdir -p "$www"
port=$(e2e_free_port)
printf '<!doctype html><meta charset="utf-8"><title>loop page</title><p>loop</p>\n' >"$www/page.html"
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=("$!")
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[{"id": "1", "name": "Loop Site", "url": "http://127.0.0.1:$port/page.html", "size": "medium"}]
JSON
cat >"$TAVIX_CONFIG_DIR/window_state.json" <<'JSON'
{"item:1": {"x": 2400, "y": 200, "w": 1000, "h": 700, "preset": "medium", "maximized": false}}
JSON
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const page = e2ePage(600);
  await page.report({ phase: 'ready' });
  await page.step('site');
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  await page.report({ open: await settle(invoke('open_item', { id: '1' })) });
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30

grep -qF 'dock registered Right @monitor 0 (2 screens, band 76 px' "$APP_ERR" ||
  e2e_fail "the program does not see two monitors: $(grep -F 'dock registered' "$APP_ERR" || echo 'no registration line')"
# The band is the left monitor's last 76 px, up to the inner edge at x=1920.
e2e_wait_line "$APP_ERR" '[appbar] no strut for the band RECT { left: 1844, top: 0, right: 1920, bottom: 1080 }: another monitor lies beyond this edge' 10
wid=$(e2e_dock_wid)
[ -n "$wid" ] || e2e_fail "dock window not visible"
if xprop -id "$wid" _NET_WM_STRUT_PARTIAL _NET_WM_STRUT | grep -q '= '; then
  e2e_fail "the strip holds struts on an inner edge: $(xprop -id "$wid" _NET_WM_STRUT_PARTIAL _NET_WM_STRUT)"
fi
[ "$(e2e_workarea)" = "0,0,3840,1080" ] || e2e_fail "work area is $(e2e_workarea), expected both monitors whole"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The card: 60 px inset by 8 in the band, so its right side is 8 px short of x=1920.
[ "$X" = 1852 ] && [ "$Y" = 8 ] && [ "$WIDTH" = 60 ] && [ "$HEIGHT" = 1064 ] ||
  e2e_fail "strip at $X,$Y ${WIDTH}x$HEIGHT, expected 1852,8 60x1064"
e2e_ok "no strut on the inner edge; the strip stands at x=$X..$((X + WIDTH)), its band ending at 1920"

# An ordinary window on the right monitor, maximised there.
xmessage -name e2emax -geometry 300x200+2400+300 "max" 2>/dev/null &
E2E_PIDS+=("$!")
for i in $(seq 50); do mw=$(xdotool search --classname '^e2emax$' 2>/dev/null | head -n 1 || true); [ -n "$mw" ] && break; sleep 0.1; done
[ -n "${mw:-}" ] || e2e_fail "test window did not appear"
wmctrl -i -r "$mw" -b add,maximized_vert,maximized_horz
# The frame (client plus the manager's decorations) is what covers the
# monitor. xwininfo, not xdotool: xdotool counts a reparented client's y from
# the frame's top twice.
frame() {
  local l r t b x y w h
  read -r l r t b < <(xprop -id "$mw" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
  x=$(xwininfo -id "$mw" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$mw" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(xwininfo -id "$mw" | sed -n 's/^ *Width: *//p')
  h=$(xwininfo -id "$mw" | sed -n 's/^ *Height: *//p')
  echo "$((x - l)),$((y - t)),$((w + l + r)),$((h + t + b))"
}
for i in $(seq 50); do [ "$(frame)" = "1920,0,1920,1080" ] && break; sleep 0.1; done
[ "$(frame)" = "1920,0,1920,1080" ] || e2e_fail "maximised window's frame is $(frame), expected the whole right monitor 1920,0,1920,1080"
e2e_ok "a window maximised on the right monitor keeps all of it"

eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$X" = 1852 ] && [ "$WIDTH" = 60 ] || e2e_fail "strip moved to x=$X w=$WIDTH"
png="$E2E_OUT/dock_two_monitors.png"
import -window root "$png"
e2e_ok "the strip still stands at the inner edge ($png)"

# ---- a display change leaves a site window off every screen ----
e2e_wait_for 20 "the loopback server" curl -fs -o /dev/null "http://127.0.0.1:$port/page.html"
e2e_go site
e2e_wait_line "$APP_OUT" 'E2E {"open":{"ok":"site-' 30
site_wid() { xdotool search --onlyvisible --name '^Loop Site$' 2>/dev/null | head -n 1 || true; }
e2e_wait_for 20 "the site window on screen" eval '[ -n "$(site_wid)" ]'
sw=$(site_wid)
# The client's rectangle: x y w h.
client() { xwininfo -id "$sw" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
  /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }
on_right() { local x; read -r x _ <<<"$(client)"; [ "$x" -ge 1920 ]; }
e2e_wait_detail() { echo " (the site window is at $(client))"; }
e2e_wait_for 20 "the site window where it was left, on the right monitor" on_right
e2e_ok "the remembered site window opens on the right monitor ($(client))"

# Openbox brings windows off the monitors back itself; the program's own
# rescue is for managers that leave them where they were, as none does.
e2e_stop_wm "$ob_pid"
E2E_WM_PIDS=()
e2e_xtool output-off DUMMY1
e2e_wait_line "$APP_ERR" "is off-screen after a display change; restoring its preset" 20
# Its preset on the dock's monitor, whose work area is now the whole left
# monitor (no manager reserves the band): two thirds of 1920 x 1080 inside,
# wholly on that monitor.
rescued() {
  local x y w h
  read -r x y w h <<<"$(client)"
  [ "$w $h" = "1280 720" ] && [ "$x" -ge 0 ] && [ $((x + w)) -le 1920 ] && [ "$y" -ge 0 ] && [ $((y + h)) -le 1080 ]
}
e2e_wait_detail() { echo " (the site window is at $(client))"; }
e2e_wait_for 20 "the site window back on the left monitor at its preset" rescued
e2e_ok "with the right monitor off, the site window gets its preset on the dock's monitor ($(client))"
