#!/usr/bin/env bash
# A desktop panel at the top (a dock-type window holding 30 px with its
# struts) under openbox: the strip starts below it instead of over it, and
# its band still runs the monitor's whole height. Screenshot:
# e2e/dock_panel.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-60}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

# Started directly, not through e2e_xtool: a function sent to the background
# runs in a subshell, and $! would name that subshell, not the panel.
/usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/xtool.py" panel top 30 >"$E2E_TMP/panel.out" &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/panel.out" 'panel ' 10
for i in $(seq 50); do [ "$(e2e_workarea)" = "0,30,1920,1050" ] && break; sleep 0.1; done
[ "$(e2e_workarea)" = "0,30,1920,1050" ] || e2e_fail "the test panel did not reserve 30 px: $(e2e_workarea)"

cat >"$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(() => invoke('__e2e_report', { phase: 'ready' })));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30
for i in $(seq 50); do [ "$(e2e_workarea)" = "0,30,1844,1050" ] && break; sleep 0.1; done
[ "$(e2e_workarea)" = "0,30,1844,1050" ] || e2e_fail "work area is $(e2e_workarea)"
wid=$(e2e_dock_wid)
[ -n "$wid" ] || e2e_fail "dock window not visible"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The band from y=30 down: the card inset by 8 px, 1080 - 30 - 16 tall.
[ "$X" = 1852 ] && [ "$Y" = 38 ] && [ "$HEIGHT" = 1034 ] || e2e_fail "strip at $X,$Y ${WIDTH}x$HEIGHT, expected 1852,38 60x1034"
xprop -id "$wid" _NET_WM_STRUT_PARTIAL | grep -q '= 0, 76, 0, 0, 0, 0, 0, 1079' || e2e_fail "band: $(xprop -id "$wid" _NET_WM_STRUT_PARTIAL)"
grep -qF '[appbar] 任务栏 edge=1 RECT { left: 0, top: 0, right: 1920, bottom: 30 }' "$APP_ERR" || e2e_fail "the panel is not named at registration"
grep -qF '[appbar] 任务栏压在条带上' "$APP_ERR" || e2e_fail "no line about the trim"
png="$E2E_OUT/dock_panel.png"
# Drawn: the panel's blue above the strip's top, the strip's card below it.
drawn() { import -window root "$png" && e2e_pixel_near "$png" 1880 15 51 102 204 2>/dev/null &&
  ! e2e_pixel_near "$png" 1880 60 51 102 204 20 2>/dev/null; }
e2e_wait_for 20 "the strip drawn below the panel" drawn
e2e_ok "the strip starts below a 30 px top panel at y=$Y ($png)"
