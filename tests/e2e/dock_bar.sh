#!/usr/bin/env bash
# The dock strip as an application bar under openbox: it stands on the edge
# and monitor of settings.json, the work area shrinks by its band, a
# maximised window stops short of it, set_dock_target moves strip and band
# to the left edge, and a full-screen window hides the dock (in place, the
# band kept) until it closes.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"

# Phase lines from the page: ready, then (once the test has looked at the
# right edge and said so) the move.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const { step } = e2ePage(1200);
  invoke('__e2e_report', { phase: 'ready' });
  await step('right-seen');
  try {
    await invoke('set_dock_target', { edge: 'left', monitor: 0 });
    const t = await invoke('get_dock_target', {});
    invoke('__e2e_report', { phase: 'moved', edge: t.edge, monitor: t.monitor });
  } catch (e) {
    invoke('__e2e_report', { phase: 'move-failed', error: String(e) });
  }
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30

workarea() { xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' '; }
geom() { xdotool getwindowgeometry --shell "$1"; }

# Right edge: the band is 76 px, the card window 60 px inset by 8.
for i in $(seq 50); do [ "$(workarea)" = "0,0,1844,1080" ] && break; sleep 0.1; done
[ "$(workarea)" = "0,0,1844,1080" ] || e2e_fail "work area is $(workarea), expected 0,0,1844,1080"
e2e_ok "work area shrinks by the 76 px band at the right edge"
wid=$(e2e_dock_wid)
[ -n "$wid" ] || e2e_fail "dock window not visible"
eval "$(geom "$wid")"
[ "$X" = 1852 ] && [ "$WIDTH" = 60 ] || e2e_fail "strip at x=$X w=$WIDTH, expected 1852/60"
xprop -id "$wid" _NET_WM_STRUT_PARTIAL | grep -q '= 0, 76, 0, 0, 0, 0, 0, 1079' || e2e_fail "strut: $(xprop -id "$wid" _NET_WM_STRUT_PARTIAL)"
e2e_ok "strip stands inside the band at the right edge"

# A maximised ordinary window stops at the band.
xmessage -name e2emax -geometry 300x200+100+100 "max" 2>/dev/null &
xm_pid=$!
E2E_PIDS+=("$xm_pid")
for i in $(seq 50); do mw=$(xdotool search --classname '^e2emax$' 2>/dev/null | head -n 1 || true); [ -n "$mw" ] && break; sleep 0.1; done
[ -n "${mw:-}" ] || e2e_fail "test window did not appear"
wmctrl -i -r "$mw" -b add,maximized_vert,maximized_horz
maximised() { xprop -id "$mw" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_MAXIMIZED_HORZ &&
  eval "$(xdotool getwindowgeometry --shell "$mw")" && [ "$WIDTH" -gt 300 ]; }
e2e_wait_for 20 "the test window maximised" maximised
eval "$(xdotool getwindowgeometry --shell "$mw")"
[ $((X + WIDTH)) -le 1844 ] || e2e_fail "maximised window reaches x=$((X + WIDTH)), past the band"
e2e_ok "a maximised window stops at x=$((X + WIDTH)) (band starts at 1844)"
e2e_go right-seen

# The move to the left edge.
e2e_wait_line "$APP_OUT" '"phase":"moved"' 20
grep -q '"edge":"left"' "$APP_OUT" || e2e_fail "get_dock_target after the move: $(grep phase "$APP_OUT" | tail -1)"
for i in $(seq 50); do [ "$(workarea)" = "76,0,1844,1080" ] && break; sleep 0.1; done
[ "$(workarea)" = "76,0,1844,1080" ] || e2e_fail "work area after the move is $(workarea)"
eval "$(geom "$wid")"
[ "$X" = 8 ] || e2e_fail "strip at x=$X after the move, expected 8"
grep -q '"edge": "left"' "$TAVIX_CONFIG_DIR/settings.json" || e2e_fail "settings.json not updated"
e2e_ok "set_dock_target moves the strip and the band to the left edge"

# A full-screen window hides the dock; closing it shows the dock again.
wmctrl -i -r "$mw" -b remove,maximized_vert,maximized_horz
wmctrl -i -r "$mw" -b add,fullscreen
e2e_wait_line "$APP_ERR" '[fullscreen] dock hidden' 10
# Hidden in place: still mapped (its band stays reserved), drawing nothing.
[ "$(e2e_xtool shape "$wid")" = empty ] || e2e_fail "dock still drawn over a full-screen window"
[ "$(workarea)" = "76,0,1844,1080" ] || e2e_fail "work area while hidden is $(workarea)"
e2e_ok "a full-screen window hides the dock; its band stays reserved"
kill "$xm_pid"
e2e_wait_line "$APP_ERR" '[fullscreen] dock shown' 10
# Drawn again: its whole card (cut to its rounded outline without a compositor).
[ "$(e2e_xtool shape "$wid")" != empty ] || e2e_fail "dock not shown again"
e2e_ok "closing it shows the dock again"
