#!/usr/bin/env bash
# The edge wheel under openbox with a private PulseAudio (a null sink as the
# default): at 50 %, one notch up in the top band of the right half raises
# the volume to 52 % and the window under the pointer sees nothing; 10 px
# lower the window gets the notch and the volume stays. The same hook gives
# the edge chords their wheel: a notch down at the left edge holds Ctrl+Alt,
# a notch up lets them go. A notch shows the card under the pointer near the
# top of the screen (a screenshot checks its colours and its bar), gone again
# once the pointer has left it; clicks on the card and between its round buttons reach the
# window below it, a click on a button does not.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

# A sound server of our own, in the test's folder.
e2e_start_pulse
volume() { pactl get-sink-volume e2e | grep -o '[0-9]*%' | head -n 1; }
[ "$(volume)" = 50% ] || e2e_fail "the sink did not start at 50 %: $(volume)"

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "edgeScroll": true, "edgeHotkeyTrigger": "wheel", "edgeHotkeyLeft": "Ctrl+Alt"}' >"$TAVIX_CONFIG_DIR/prefs.json"
e2e_start_app
e2e_wait_line "$APP_ERR" '[ctx] 中键钩子已装上' 30
e2e_wait_line "$APP_ERR" '[edge] 边缘滚轮：开' 30

# A window over the top of the screen that reports its button presses
# (override-redirect, so no frame covers its top rows).
cat >"$E2E_TMP/top.py" <<'PY'
import sys
from Xlib import X, display
d = display.Display()
s = d.screen()
w = s.root.create_window(0, 0, s.width_in_pixels, 60, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                         background_pixel=0x808080, override_redirect=True,
                         event_mask=X.ButtonPressMask | X.ButtonReleaseMask)
w.map()
d.sync()
print("mapped", flush=True)
while True:
    e = d.next_event()
    if e.type == X.ButtonPress:
        print("ButtonPress", e.detail, e.root_x, e.root_y, flush=True)
PY
/usr/bin/python3 "$E2E_TMP/top.py" >"$E2E_TMP/xev.out" 2>&1 &
E2E_PIDS+=("$!")
# A window under where the card shows, reporting its clicks.
sed -e 's/create_window(0, 0, s.width_in_pixels, 60,/create_window(0, 60, s.width_in_pixels, 400,/' \
  "$E2E_TMP/top.py" >"$E2E_TMP/below.py"
/usr/bin/python3 "$E2E_TMP/below.py" >"$E2E_TMP/below.out" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/xev.out" mapped 20
e2e_wait_line "$E2E_TMP/below.out" mapped 20

# The screen's pixels as hex RGB ("1E1E20"), from one screenshot.
shot() { import -window root "$E2E_TMP/$1.png"; }
px() { convert "$E2E_TMP/$1.png" -alpha off -depth 8 -format "%[hex:p{$2,$3}]" info:; }
shot before

xdotool mousemove 1500 2
xdotool click 4
# Resting on the card (below the spots checked) keeps it up for the screenshot.
xdotool mousemove 1380 186
e2e_wait_detail() { echo " (the volume is $(volume))"; }
e2e_wait_for 20 "one notch at (1500, 2) to raise the volume to 52 %" eval '[ "$(volume)" = 52% ]'
unset -f e2e_wait_detail
card_up() { shot card && [ "$(px card 1500 100)" = 1E1E20 ]; }
e2e_wait_for 20 "the card shown" card_up
xdotool mousemove 1500 2
grep -q 'ButtonPress' "$E2E_TMP/xev.out" && e2e_fail "the window saw the taken notch"
e2e_ok "a notch at (1500, 2) raises the volume to 52 % and the window sees nothing"

# The card: 264 x 122 with its left at 1500 - 132 and its top at 72; the bar
# (with the strip) from x + 20 to x + 244 at rows 122..128, filled for
# 224 x 52 / 100 = 116 pixels.
expect_px() {  # shot x y hex what
  local got
  got=$(px "$1" "$2" "$3")
  [ "$got" = "$4" ] || e2e_fail "$5: pixel ($2, $3) is $got, not $4"
}
for x in 1368 1500 1631; do expect_px card $x 100 1E1E20 "the card's background"; done
expect_px card 1500 72 1E1E20 "the card's top row"
[ "$(px card 1500 71)" = "$(px before 1500 71)" ] || e2e_fail "the card starts above y 72"
[ "$(px card 1367 100)" = "$(px before 1367 100)" ] || e2e_fail "the card starts left of x 1368"
[ "$(px card 1632 100)" = "$(px before 1632 100)" ] || e2e_fail "the card ends right of x 1631"
for x in 1388 1450 1503; do expect_px card $x 125 4CC2FF "the bar's fill"; done
for x in 1504 1560 1611; do expect_px card $x 125 424244 "the bar's track"; done
e2e_ok "the card shows at y 72 centred on x 1500, its bar filled to 52 %"
card_gone() {
  local p
  shot gone || return 1
  for p in "1500 72" "1500 100" "1450 125" "1560 125"; do
    set -- $p
    [ "$(px gone "$1" "$2")" = "$(px before "$1" "$2")" ] || return 1
  done
}
e2e_wait_for 20 "the card to go once the pointer left it" card_gone
e2e_ok "once the pointer left it the card is gone"

xdotool mousemove 1500 10
xdotool click 4
e2e_wait_line "$E2E_TMP/xev.out" 'ButtonPress' 20
[ "$(volume)" = 52% ] || e2e_fail "the notch at (1500, 10) changed the volume to $(volume)"
e2e_ok "at (1500, 10) the window gets the notch and the volume stays"

xkeys() { /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/xkeys.py" "$@"; }
xdotool mousemove 0 500
xdotool click 5
e2e_wait_detail() { echo " (the keys down are: '$(xkeys held)')"; }
both_down() { local held; held=$(xkeys held); [[ " $held " == *" Control_L "* && " $held " == *" Alt_L "* ]]; }
both_up() { local held; held=$(xkeys held); [[ " $held " != *" Control_L "* && " $held " != *" Alt_L "* ]]; }
e2e_wait_for 20 "Ctrl+Alt down after a notch down at (0, 500)" both_down
xdotool click 4
e2e_wait_for 20 "Ctrl+Alt up after a notch up" both_up
unset -f e2e_wait_detail
e2e_ok "a notch down at (0, 500) holds Ctrl+Alt, a notch up lets them go"

# Clicks on the shown card: its body and the gap between two round buttons
# reach the window below; a button takes its click (and keeps the card up).
xdotool mousemove 1500 2
xdotool click 4
xdotool mousemove 1380 186  # resting on the card keeps it up
e2e_wait_for 20 "the notch for the clicks to raise the volume to 54 %" eval '[ "$(volume)" = 54% ]'
e2e_wait_for 20 "the card shown for the clicks" card_up
xdotool mousemove 1400 100 click 1
xdotool mousemove 1469 159 click 1
xdotool mousemove 1500 159 click 1
# A last click on the card's body: once it has reached the window below, so
# has every click before it that was going to.
xdotool mousemove 1400 110 click 1
e2e_wait_line "$E2E_TMP/below.out" 'ButtonPress 1 1400 110' 20
grep -q 'ButtonPress 1 1400 100' "$E2E_TMP/below.out" || e2e_fail "a click on the card did not reach the window below"
grep -q 'ButtonPress 1 1469 159' "$E2E_TMP/below.out" || e2e_fail "a click between the buttons did not reach the window below"
grep -q 'ButtonPress 1 1500 159' "$E2E_TMP/below.out" && e2e_fail "a click on the play button reached the window below"
e2e_ok "clicks on the card and between its buttons reach the window below, a button's does not"
