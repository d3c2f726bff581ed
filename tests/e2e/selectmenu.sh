#!/usr/bin/env bash
# The select menu with a real pointer: the program runs on a Xephyr nested in
# the test's Xvfb, and the outer pointer (xdotool on the outer display) is a
# real user's to it, while xdotool on the nested display clicks as XTest.
#  - A drag across a GTK entry holding an e-mail address shows the stack
#    beside the dock (its right edge 8 px left of the work area's, 300 px
#    wide), 复制邮箱 and 写邮件 first; 复制邮箱 puts the address on the
#    clipboard and the stack hides. The same drag by XTest shows nothing.
#  - Alt held (on the outer keyboard) and the pointer 96 px down highlight
#    the third card (a plug-in's copy); a left click on the test window then
#    runs it, and the window never sees that click.
#  - A drag in xterm (PRIMARY only, no AT-SPI) shows cards for its text.
#  - Esc closes the stack.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/xephyr.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-180}
E2E_APP_LIMIT=${E2E_APP_LIMIT:-170}
e2e_enter_xvfb "$@"

drags() { grep -cF "[sel] 拖选" "$APP_ERR" || true; }
shown() { grep -cF '"phase":"select-shown"' "$APP_OUT" || true; }
presses() { grep -c '^press' "$E2E_TMP/window.out" || true; }
more_drags() { [ "$(drags)" -gt "$1" ]; }
more_shown() { [ "$(shown)" -gt "$1" ]; }
more_presses() { [ "$(presses)" -gt "$1" ]; }
dock_up() { [ -n "$(e2e_dock_wid)" ]; }
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

e2e_setup
e2e_start_xephyr 1280x800
export DISPLAY=$XEPHYR_DISPLAY
e2e_start_openbox
e2e_write_prefs '{"lang": "zh", "selectMenu": true, "selectMenuTimeoutMs": 10000}'
# A plug-in whose card comes third for an address (after the two e-mail
# cards, of the same weight), so the guided confirm has a harmless action.
mkdir -p "$TAVIX_CONFIG_DIR/textactions"
cat >"$TAVIX_CONFIG_DIR/textactions/user.json" <<'JSON'
{"name": "e2e", "priority": 25, "match": {"pattern": "^([^@]+)@", "mode": "find"},
 "items": [{"label": "复制用户名", "action": {"type": "copy", "text": "{1}"}}]}
JSON

# The stack's page reports each showing: the labels of its cards.
cat >"$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('selectmenu.html')) {
  // Every drawing of the cards (a show, or the pull at load) and every move
  // of the highlight.
  const list = document.getElementById('selcards');
  let last = '';
  new MutationObserver(() => {
    const labels = Array.from(list.querySelectorAll('.sellabel')).map((e) => e.textContent);
    const key = JSON.stringify(labels);
    if (labels.length && key !== last) invoke('__e2e_report', { phase: 'select-shown', labels });
    last = labels.length ? key : '';
    const sel = Array.from(list.querySelectorAll('.selcard')).findIndex((e) => e.classList.contains('sel'));
    if (sel > 0) invoke('__e2e_report', { phase: 'select-index', index: sel });
  }).observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
}
JS
export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
echo "invoke('__e2e_report', { phase: 'dock' });" >"$E2E_TMP/dock.js"
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"  # the test hooks, the panel script among them
e2e_start_app
e2e_wait_line "$APP_ERR" "[sel] 划词动作：开" 60
e2e_wait_for 60 "the dock window" dock_up

env -u NO_AT_BRIDGE /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/select_window.py" >"$E2E_TMP/window.out" 2>/dev/null &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/window.out" "box " 30
read -r _ ex ey ew eh < <(grep '^entry ' "$E2E_TMP/window.out" | tail -n 1)
read -r _ bx by bw bh < <(grep '^box ' "$E2E_TMP/window.out" | tail -n 1)
y=$((ey + eh / 2))
x1=$((ex + 4))
x2=$((ex + ew * 3 / 4))


# A real drag across the whole address (the entry's text ends well before x2).
real_drag() {
  e2e_xephyr_move "$x1" "$y"
  e2e_xephyr_down 1
  e2e_xephyr_move $(( (x1 + x2) / 2 )) "$y"
  sleep 0.1  # held a while: a drag lasts at least 80 ms
  e2e_xephyr_move "$x2" "$y"
  e2e_xephyr_up 1
}

n=$(shown)
real_drag
e2e_wait_for 20 "the stack" more_shown "$n"
labels=$(grep -F '"phase":"select-shown"' "$APP_OUT" | tail -n 1)
[[ "$labels" == *'"labels":["复制邮箱","写邮件"'* ]] || e2e_fail "the cards were: $labels"
grep -qF "mail@example.com" "$APP_ERR" && e2e_fail "a [sel] line holds the selection"
stack=$(xdotool search --name '^select menu$' | head -n 1)
[ -n "$stack" ] || e2e_fail "no stack window"
eval "$(xdotool getwindowgeometry --shell "$stack")"
IFS=, read -r wx wy ww wh <<<"$(e2e_workarea)"
[ "$WIDTH" = 300 ] || e2e_fail "the stack is $WIDTH px wide"
[ $((X + WIDTH)) = $((wx + ww - 8)) ] || e2e_fail "the stack's right edge $((X + WIDTH)) is not 8 px left of $((wx + ww))"
e2e_ok "a drag shows the stack beside the dock with the e-mail cards first"

# 复制邮箱: the first card's middle.
e2e_xephyr_move $((X + 150)) $((Y + 10 + 30 + 8 + 28))
e2e_xephyr_down 1
e2e_xephyr_up 1
e2e_wait_line "$APP_ERR" "[sel] 收起（点了卡片）" 20
e2e_wait_for 20 "the address on the clipboard" clipboard_is "mail@example.com"
e2e_ok "复制邮箱 copies the address and hides the stack"

# The same drag by XTest: no drag reaches the worker. A real one after it
# does, and it is the only new one.
n=$(drags)
# The pause is the drag's length (at least 80 ms), as in real_drag.
xdotool mousemove "$x1" "$y" mousedown 1 mousemove $(( (x1 + x2) / 2 )) "$y" sleep 0.1 mousemove "$x2" "$y" mouseup 1
real_drag
e2e_wait_for 20 "the real drag" more_drags "$n"
e2e_wait_for 20 "the stack again" more_shown 1
[ "$(drags)" = $((n + 1)) ] || e2e_fail "the XTest drag reached the worker"
e2e_ok "an XTest drag shows nothing"

# The guide: Alt held, the pointer 96 px down, a left click on the window.
p0=$(presses)
e2e_xephyr_move "$x2" "$y"
# Alt from the outer keyboard, as a user holds it: Xephyr takes the outer
# event's modifiers at every real button event, so an Alt that only the
# nested server knew of (XTest there) would come up at the confirming click.
e2e_xephyr_keydown Alt_L
e2e_wait_line "$APP_ERR" "[sel] 引导开始" 20
e2e_xephyr_move "$x2" $((y + 96))
e2e_wait_line "$APP_ERR" "[sel] 引导第 3/" 20
e2e_wait_line "$APP_OUT" '"index":2' 20
e2e_xephyr_move $((bx + bw / 2)) $((by + bh / 2))  # on the window's box, the highlight unchanged
e2e_xephyr_down 1
e2e_xephyr_up 1
e2e_wait_line "$APP_ERR" "[sel] 收起（引导确认）" 20
e2e_xephyr_keyup Alt_L
e2e_wait_for 20 "the third card's copy" clipboard_is "mail"
# The window hears of a later click, never of the swallowed one.
e2e_xephyr_down 1
e2e_xephyr_up 1
e2e_wait_for 20 "the later click" more_presses "$p0"
[ "$(presses)" = $((p0 + 1)) ] || e2e_fail "the window saw the guided click"
e2e_ok "Alt and 96 px down highlight the third card; the confirming click never reaches the window"

# xterm: its text only reaches PRIMARY.
xterm -geometry 40x3+120+460 -e sh -c 'printf "example.org"; exec sleep 600' &
E2E_PIDS+=("$!")
xterm_up() { xdotool search --class '^xterm$' >/dev/null 2>&1; }
e2e_wait_for 30 "xterm" xterm_up
term=$(xdotool search --class '^xterm$' | head -n 1)
# Its first row, from the window's absolute corner (inside openbox's frame).
X=$(xwininfo -id "$term" | sed -n 's/.*Absolute upper-left X: *//p')
Y=$(xwininfo -id "$term" | sed -n 's/.*Absolute upper-left Y: *//p')
tx1=$((X + 3)); tx2=$((X + 3 + 6 * 20)); ty=$((Y + 6))
n=$(shown)
e2e_xephyr_move "$tx1" "$ty"
e2e_xephyr_down 1
e2e_xephyr_move $(( (tx1 + tx2) / 2 )) "$ty"
sleep 0.1  # held a while: a drag lasts at least 80 ms
e2e_xephyr_move "$tx2" "$ty"
e2e_xephyr_up 1
e2e_wait_for 20 "the stack for xterm" more_shown "$n"
labels=$(grep -F '"phase":"select-shown"' "$APP_OUT" | tail -n 1)
[[ "$labels" == *'"labels":["用默认浏览器打开","复制网址"'* ]] || e2e_fail "xterm's cards were: $labels"
grep -qF "（xterm）" "$APP_ERR" || e2e_fail "the drag's program was not xterm"
e2e_ok "a drag in xterm shows cards for its text"

# Esc closes.
# Held until seen: the guide looks at the keys when one changes, at most every 20 ms.
e2e_xephyr_keydown Escape
e2e_wait_line "$APP_ERR" "[sel] 收起（Esc）" 20
e2e_xephyr_keyup Escape
e2e_ok "Esc closes the stack"
