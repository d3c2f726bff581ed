#!/usr/bin/env bash
# The middle-click menu with a real pointer: the program and openbox on a
# nested X server (Xephyr), the pointer moved and pressed on the outer one,
# so the nested server sees its own device, never XTest.
# - ctxHoldMs 500 over an xev window: a 100 ms middle click reaches xev and
#   logs "长按没成（已经松开了）"; a 700 ms hold shows the menu at the
#   pointer + (8, 6) while xev saw the press; a left click outside it, in
#   xev, closes it.
# - ctxHoldMs 0: the press opens the menu, xev sees neither press nor
#   release; a second middle press closes it, still unseen.
# - The same middle press by XTest on the nested display counts as injected.
# - With the button grab held (and the edge wheel on, its grab on the same
#   connection), a notch at the top edge still raises the volume and shows
#   the wheel card, and a notch away from the edge still reaches the window.
# - A site window on a loopback page: 置顶窗口 sets _NET_WM_STATE_ABOVE, and
#   the next menu offers 取消置顶.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb "$@"
source "$(dirname "$0")/lib/xephyr.sh"
e2e_setup
e2e_start_xephyr 1280x800

export DISPLAY=$XEPHYR_DISPLAY
e2e_start_openbox

XEV_OUT="$E2E_TMP/xev.out"
xev -geometry 500x400+100+100 -name ctxprobe -event button >"$XEV_OUT" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 20 "the xev window" bash -c "xwininfo -name ctxprobe >/dev/null 2>&1"
presses() { grep -c "^ButtonPress" "$XEV_OUT" || true; }
releases() { grep -c "^ButtonRelease" "$XEV_OUT" || true; }

start_with_hold() {  # <ms> [more prefs, ", "-joined JSON members]
  printf '{"lang": "zh", "ctxMenu": true, "ctxHoldMs": %s%s}' "$1" "${2:+, $2}" >"$TAVIX_CONFIG_DIR/prefs.json"
  e2e_start_app
  e2e_wait_line "$APP_ERR" '[ctx] 中键钩子已装上' 30
  e2e_wait_line "$APP_ERR" '[ctx] 中键菜单：开' 30
}
stop_app() {
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
}
menu_at() {  # "x y" of the menu window's top-left corner, nothing while unmapped
  xwininfo -name "ctx menu" 2>/dev/null | awk '/Map State: IsViewable/{v=1} /Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{if(v) print x, y}'
}
count_lines() { grep -cF -- "$1" "$APP_ERR" || true; }

# --- ctxHoldMs 500 ---
mkdir -p "$TAVIX_CONFIG_DIR"
start_with_hold 500
e2e_xephyr_move 250 250
e2e_xephyr_down 2
sleep 0.1  # the click's own length, not a wait
e2e_xephyr_up 2
e2e_wait_line "$APP_ERR" '[ctx] 长按没成（已经松开了），这次不弹' 10
e2e_wait_for 5 "xev's press and release" bash -c "[ \$(grep -c '^ButtonPress' '$XEV_OUT') -ge 1 ] && [ \$(grep -c '^ButtonRelease' '$XEV_OUT') -ge 1 ]"
e2e_ok "a short middle click reached the window and opened nothing"

p0=$(presses)
e2e_xephyr_move 300 260
e2e_xephyr_down 2
e2e_wait_line "$APP_ERR" '[ctx] 长按到' 10
e2e_wait_for 10 "the menu on screen" bash -c "[ -n \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
at=$(menu_at)
[ "$at" = "308 266" ] || e2e_fail "the menu is at ($at), not at the pointer + (8, 6)"
[ "$(presses)" -gt "$p0" ] || e2e_fail "xev did not see the held press"
e2e_xephyr_up 2
e2e_ok "a held middle button showed the menu at the pointer + (8, 6) and the window saw the press"

# Into the window the menu was opened over, clear of the menu: focus goes
# back to the menu's own application, which the menu's focus rule leaves
# alone, so only the outside-click rule closes it. A click on the bare root
# took the focus to nothing, and under load that focus loss could close the
# menu first.
e2e_xephyr_move 200 200
e2e_xephyr_down 1
e2e_xephyr_up 1
e2e_wait_line "$APP_ERR" '[ctx] 关闭（点到菜单外面' 10
e2e_wait_for 10 "the menu hidden" bash -c "[ -z \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
e2e_ok "a left click outside closed the menu"
stop_app

# --- ctxHoldMs 0, the edge wheel on ---
# A sound server of our own for the edge wheel's volume (a null sink).
e2e_start_pulse
volume() { pactl get-sink-volume e2e | grep -o '[0-9]*%' | head -n 1; }
start_with_hold 0 '"edgeScroll": true'
e2e_wait_line "$APP_ERR" '[edge] 边缘滚轮：开' 30
p0=$(presses); r0=$(releases)
e2e_xephyr_move 250 250
e2e_xephyr_down 2
e2e_xephyr_up 2
e2e_wait_line "$APP_ERR" '吞=是' 10
e2e_wait_for 10 "the menu on screen" bash -c "[ -n \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
e2e_xephyr_move 260 250
e2e_xephyr_down 2
e2e_xephyr_up 2
e2e_wait_line "$APP_ERR" '[ctx] 关闭（中键再按' 10
e2e_wait_for 10 "the menu hidden" bash -c "[ -z \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
# The swallowed releases have been handled by now (the close came after them).
[ "$(presses)" = "$p0" ] || e2e_fail "xev saw a swallowed press"
[ "$(releases)" = "$r0" ] || e2e_fail "xev saw a swallowed release"
e2e_ok "with ctxHoldMs 0 the press opened the menu and a second closed it, both unseen by the window"

# An XTest click on the nested display is injected.
n0=$(count_lines '注入')
xdotool mousemove 200 200 click 2
e2e_wait_for 10 "an injected press in the log" bash -c "[ \$(grep -cF '注入' '$APP_ERR') -gt $n0 ]"
e2e_ok "an XTest press is marked injected"

p0=$(grep -c "button 4" "$XEV_OUT" || true)
e2e_xephyr_move 560 470  # inside xev, clear of the menu the XTest press opened
DISPLAY=$XEPHYR_OUTER xdotool click 4
e2e_wait_for 10 "xev's wheel notch" bash -c "[ \$(grep -c 'button 4' '$XEV_OUT') -gt $p0 ]"
e2e_ok "with the middle button grabbed a wheel notch still reaches the window"

# The nested screen's pixels as hex RGB, from one screenshot.
shot() { import -window root "$E2E_TMP/$1.png"; }
px() { convert "$E2E_TMP/$1.png" -alpha off -depth 8 -format "%[hex:p{$2,$3}]" info:; }
shot before
[ "$(px before 1000 100)" != 1E1E20 ] || e2e_fail "the card's colour is on screen before the notch"
e2e_xephyr_move 1000 2
DISPLAY=$XEPHYR_OUTER xdotool click 4
# Resting on the card keeps it up for the screenshot.
e2e_xephyr_move 940 180
e2e_wait_for 20 "one notch at (1000, 2) to raise the volume to 52 %" eval '[ "$(volume)" = 52% ]'
card_up() { shot card && [ "$(px card 1000 100)" = 1E1E20 ]; }
e2e_wait_for 20 "the wheel card under the notch" card_up
e2e_ok "with the middle button grabbed a notch at the top edge still shows the wheel card"
stop_app

# --- a site window ---
www="$E2E_TMP/www"
mkdir -p "$www"
port=$(e2e_free_port)
base="http://127.0.0.1:$port"
printf '<!doctype html><meta charset="utf-8"><title>loop page</title><body style="background:#ccc">loop</body>' >"$www/page.html"
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 20 "the loopback server" curl -fs "$base/page.html" -o /dev/null
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[{"id": "1", "name": "Loop Site", "url": "$base/page.html", "size": "medium"}]
JSON
cat >"$E2E_TMP/dock.js" <<'JS'
(async () => {
  for (let i = 0; i < 150 && document.querySelectorAll('.tile').length < 1; i++) await new Promise((r) => setTimeout(r, 100));
  await invoke('open_item', { id: '1' });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
start_with_hold 0
e2e_wait_for 30 "the site window" bash -c "xdotool search --onlyvisible --name '[Ll]oop (page|Site)' >/dev/null 2>&1"
site=$(xdotool search --onlyvisible --name '[Ll]oop (page|Site)' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$site")"
sx=$((X + WIDTH / 2)); sy=$((Y + 60))
above() { xprop -id "$site" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
above && e2e_fail "the site window starts above the others"
e2e_xephyr_move "$sx" "$sy"
e2e_xephyr_down 2
e2e_xephyr_up 2
e2e_wait_line "$APP_ERR" '-> Site（站点窗口 site-' 10
e2e_wait_for 10 "the menu on screen" bash -c "[ -n \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
read -r mx my <<<"$(menu_at)"
# The menu's page loads on its first show and then draws.
e2e_wait_line "$APP_OUT" 'E2E loaded ctxmenu' 20
# Rows: 在新窗口打开当前页, 复制网址, 置顶窗口, …: the third row's middle.
e2e_xephyr_move $((mx + 60)) $((my + 6 + 2 * 36 + 16))
pick_on_top() {  # clicks the row until the state shows (the rows may not be drawn yet)
  above && return 0
  [ -n "$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)" ] || return 1
  e2e_xephyr_down 1
  e2e_xephyr_up 1
  for _ in $(seq 10); do above && return 0; sleep 0.1; done
  return 1
}
e2e_wait_for 15 "_NET_WM_STATE_ABOVE on the site window" pick_on_top
e2e_wait_for 10 "the menu hidden" bash -c "[ -z \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
e2e_xephyr_move "$sx" "$sy"
e2e_xephyr_down 2
e2e_xephyr_up 2
e2e_wait_line "$APP_ERR" '，置顶，' 10
e2e_ok "置顶窗口 kept the site window above, and the next menu knows it (取消置顶)"
stop_app
