#!/usr/bin/env bash
# A maximised window, then a full-screen one, under openbox: the dock hides
# while the work area keeps its band the whole time and the maximised window
# keeps its width; closing the full-screen window shows the dock again.
# Screenshots: e2e/dock_fullscreen_{hidden,shown}.png in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

cat >"$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(() => invoke('__e2e_report', { phase: 'ready' })));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30
for i in $(seq 50); do [ "$(e2e_workarea)" = "0,0,1844,1080" ] && break; sleep 0.1; done
[ "$(e2e_workarea)" = "0,0,1844,1080" ] || e2e_fail "work area is $(e2e_workarea) before the test"
wid=$(e2e_dock_wid)
[ -n "$wid" ] || e2e_fail "dock window not visible"

# window_of <class>: waits for an xmessage window of that class.
window_of() {
  local w="" i
  for i in $(seq 50); do w=$(xdotool search --classname "^$1\$" 2>/dev/null | head -n 1 || true); [ -n "$w" ] && break; sleep 0.1; done
  [ -n "$w" ] || e2e_fail "test window $1 did not appear"
  echo "$w"
}
width_of() { eval "$(xdotool getwindowgeometry --shell "$1")"; echo "$WIDTH"; }

xmessage -name e2emax -geometry 300x200+100+100 "maximised" 2>/dev/null &
E2E_PIDS+=("$!")
mw=$(window_of e2emax)
wmctrl -i -r "$mw" -b add,maximized_vert,maximized_horz
for i in $(seq 30); do [ "$(width_of "$mw")" -gt 300 ] && break; sleep 0.1; done
max_w=$(width_of "$mw")
[ "$max_w" -le 1844 ] && [ "$max_w" -ge 1800 ] || e2e_fail "maximised window is $max_w wide"
e2e_ok "a maximised window takes the work area ($max_w px wide)"

xmessage -name e2efull -geometry 300x200+400+300 "full screen" 2>/dev/null &
fs_pid=$!
E2E_PIDS+=("$fs_pid")
fw=$(window_of e2efull)
wmctrl -i -r "$fw" -b add,fullscreen
# Watch the work area and the maximised window until the dock is hidden and
# a while after: neither may change at any moment.
deadline=$(( $(date +%s) + 10 ))
seen_hidden=0
n=0
while :; do
  [ "$(e2e_workarea)" = "0,0,1844,1080" ] || e2e_fail "the work area lost the band: $(e2e_workarea)"
  [ "$(width_of "$mw")" = "$max_w" ] || e2e_fail "the maximised window grew to $(width_of "$mw")"
  if grep -qF '[fullscreen] dock hidden' "$APP_ERR"; then
    seen_hidden=1
    n=$((n + 1))
    [ "$n" -ge 10 ] && break  # about a second (two watch ticks and more) after the hide
  fi
  [ "$(date +%s)" -lt "$deadline" ] || break
  sleep 0.1
done
[ "$seen_hidden" = 1 ] || e2e_fail "the dock was not hidden for the full-screen window"
[ "$(e2e_xtool shape "$wid")" = empty ] || e2e_fail "the dock is still drawn"
import -window root "$E2E_OUT/dock_fullscreen_hidden.png"
e2e_ok "the dock hides; the band and the maximised window's width stay"

kill "$fs_pid"
e2e_wait_line "$APP_ERR" '[fullscreen] dock shown' 10
[ "$(e2e_xtool shape "$wid")" != empty ] || e2e_fail "the dock is not drawn again"
[ "$(e2e_workarea)" = "0,0,1844,1080" ] || e2e_fail "work area after is $(e2e_workarea)"
[ "$(width_of "$mw")" = "$max_w" ] || e2e_fail "the maximised window is $(width_of "$mw") wide after"
sleep 1.5  # an observation, not a wait: over three 400 ms watch ticks a maximised window must not hide the dock again
grep -c '\[fullscreen\] dock hidden' "$APP_ERR" | grep -qx 1 || e2e_fail "the dock was hidden again for a maximised window"
png="$E2E_OUT/dock_fullscreen_shown.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The bare root is black; the strip's card is drawn there again.
drawn() { import -window root "$png" && ! e2e_pixel_near "$png" $((X + 30)) $((Y + 600)) 0 0 0 20 2>/dev/null; }
e2e_wait_for 20 "the strip drawn again" drawn
e2e_ok "closing the full-screen window shows the dock again ($png)"
