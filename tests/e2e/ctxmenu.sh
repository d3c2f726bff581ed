#!/usr/bin/env bash
# The middle-click menu with a real pointer: the program and openbox on a
# nested X server (Xephyr), the pointer moved and pressed on the outer one,
# so the nested server sees its own device, never XTest.
# - ctxHoldMs 500 over an xev window: a 100 ms middle click reaches xev and
#   logs "长按没成（已经松开了）"; a 700 ms hold shows the menu at the
#   pointer + (8, 6) while xev saw the press; a left click outside closes it.
# - ctxHoldMs 0: the press opens the menu, xev sees neither press nor
#   release; a second middle press closes it, still unseen.
# - The same middle press by XTest on the nested display counts as injected.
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

start_with_hold() {
  printf '{"lang": "zh", "ctxMenu": true, "ctxHoldMs": %s}' "$1" >"$TAVIX_CONFIG_DIR/prefs.json"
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

e2e_xephyr_move 1000 700
e2e_xephyr_down 1
e2e_xephyr_up 1
e2e_wait_line "$APP_ERR" '[ctx] 关闭（点到菜单外面' 10
e2e_wait_for 10 "the menu hidden" bash -c "[ -z \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
e2e_ok "a left click outside closed the menu"
stop_app

# --- ctxHoldMs 0 ---
start_with_hold 0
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
stop_app
