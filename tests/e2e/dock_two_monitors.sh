#!/usr/bin/env bash
# Two monitors side by side (1920x1080 each, the right one from x=1920) under
# openbox, the strip on the right edge of the left monitor. X11 struts count
# from the root's edges, so a band there would reserve the whole right monitor
# as well: the program sets no strut and says so, the strip still stands in
# its band at the inner edge, and a window maximised on the right monitor
# keeps all of it. Screenshot: e2e/dock_two_monitors.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-60}
e2e_enter_two_monitors "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
cat >"$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(() => invoke('__e2e_report', { phase: 'ready' })));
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
