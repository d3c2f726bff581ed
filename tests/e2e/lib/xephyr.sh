# A nested X server for tests that need a real pointer (sourced after
# common.sh, inside e2e_enter_xvfb). Xephyr runs in a window of the outer
# server and turns the outer pointer's motion and clicks into events of its
# own input device, which is not an XTest device: xdotool on the outer
# display (e2e_xephyr_move, e2e_xephyr_down, e2e_xephyr_up) is then a real
# user's pointer to the programs on the nested display, while xdotool on the
# nested display ($XEPHYR_DISPLAY) clicks as an XTest device (injected).
#
# The server picks a free display number itself (-displayfd), so scripts
# running side by side never fight over one.

# e2e_start_xephyr [WxH]: starts it; sets XEPHYR_DISPLAY (":N"), XEPHYR_OUTER
# (the outer display), XEPHYR_X/XEPHYR_Y (its window's corner on the outer
# screen). Programs started afterwards with DISPLAY=$XEPHYR_DISPLAY run nested.
e2e_start_xephyr() {
  local size=${1:-1280x800} i disp="" geo
  # With -displayfd the server names its window "Xephyr on :0.0" whatever
  # number it picks, so the window is found by a title of its own.
  local title="tavix-e2e-xephyr-$$-$RANDOM"
  XEPHYR_OUTER=$DISPLAY
  Xephyr -title "$title" -screen "$size" -noreset -nolisten tcp -displayfd 3 \
    3>"$E2E_TMP/xephyr.display" >"$E2E_TMP/xephyr.out" 2>&1 &
  E2E_PIDS+=("$!")
  for i in $(seq 200); do
    disp=$(cat "$E2E_TMP/xephyr.display" 2>/dev/null || true)
    [ -n "$disp" ] && break
    sleep 0.05
  done
  [ -n "$disp" ] || { tail -n 20 "$E2E_TMP/xephyr.out" >&2; e2e_fail "Xephyr did not start"; }
  XEPHYR_DISPLAY=":$disp"
  XEPHYR_WIN=$(DISPLAY=$XEPHYR_OUTER timeout 20 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
  [ -n "$XEPHYR_WIN" ] || e2e_fail "no Xephyr window on the outer display"
  geo=$(DISPLAY=$XEPHYR_OUTER xdotool getwindowgeometry --shell "$XEPHYR_WIN")
  XEPHYR_X=$(echo "$geo" | sed -n 's/^X=//p')
  XEPHYR_Y=$(echo "$geo" | sed -n 's/^Y=//p')
  # The outer pointer inside the window from now on.
  e2e_xephyr_move 5 5
}

# e2e_xephyr_move <x> <y>: the real pointer to (x, y) of the nested screen.
e2e_xephyr_move() {
  DISPLAY=$XEPHYR_OUTER xdotool mousemove $((XEPHYR_X + $1)) $((XEPHYR_Y + $2))
  e2e_xephyr_wait_pointer "$1" "$2"
}

# e2e_xephyr_wait_pointer <x> <y>: until the nested server has the pointer there.
e2e_xephyr_wait_pointer() {
  local i loc
  for i in $(seq 100); do
    loc=$(DISPLAY=$XEPHYR_DISPLAY xdotool getmouselocation --shell 2>/dev/null | sed -n 's/^[XY]=//p' | tr '\n' ' ')
    [ "$loc" = "$1 $2 " ] && return 0
    sleep 0.05
  done
  e2e_fail "the nested pointer never reached ($1,$2), it is at ($loc)"
}

# e2e_xephyr_down <button> / e2e_xephyr_up <button>: a real press or release.
e2e_xephyr_down() { DISPLAY=$XEPHYR_OUTER xdotool mousedown "$1"; }
e2e_xephyr_up() { DISPLAY=$XEPHYR_OUTER xdotool mouseup "$1"; }

# e2e_nested <command…>: runs a command on the nested display.
e2e_nested() { DISPLAY=$XEPHYR_DISPLAY "$@"; }

# e2e_xephyr_keydown <keysym> / e2e_xephyr_keyup <keysym>: a real key on the
# outer keyboard, which Xephyr (under the outer pointer, the outer focus
# following it) turns into a key of its own keyboard. A key held by XTest on
# the nested display is not in the outer server's state, and Xephyr brings
# its modifiers in line with the outer event's state at every outer button
# event: a nested Alt would come up at the next real click.
e2e_xephyr_keydown() { DISPLAY=$XEPHYR_OUTER xdotool keydown "$1"; }
e2e_xephyr_keyup() { DISPLAY=$XEPHYR_OUTER xdotool keyup "$1"; }
