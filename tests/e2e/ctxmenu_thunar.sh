#!/usr/bin/env bash
# The middle-click menu over a file manager (Thunar, list view, location
# entry) with a real pointer on a nested Xephyr: the folder and the selected
# files come over the accessibility bus (at-spi2-core on the script's own
# session bus), and 复制选中项路径 copies both paths joined by CRLF, the one
# holding a space between quotes; 在此打开终端 starts the terminal in the
# folder. The terminal is a recording script the program finds in the first
# system place it looks, bound there in a user and mount namespace the whole
# nested session runs in (so the test needs no root and the system stays
# untouched; the program reads the file manager's process only when both
# are in the same namespace).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb "$@"

if [ -z "${E2E_TERM_DIR:-}" ]; then
  E2E_TERM_DIR=$(mktemp -d /tmp/tavix-e2e-terminal.XXXXXX)
  # The recording terminal: its working folder, then its arguments, one a line.
  cat >"$E2E_TERM_DIR/terminal" <<SH
#!/bin/sh
{ pwd -P; for a in "\$@"; do printf '%s\n' "\$a"; done; } >"$E2E_TERM_DIR/terminal.rec.part" && mv "$E2E_TERM_DIR/terminal.rec.part" "$E2E_TERM_DIR/terminal.rec"
SH
  chmod +x "$E2E_TERM_DIR/terminal"
  # It takes the place of the first terminal the program would find.
  term=""
  for t in /usr/bin/x-terminal-emulator /usr/bin/gnome-terminal /usr/bin/konsole /usr/bin/xfce4-terminal /usr/bin/xterm; do
    if [ -f "$t" ]; then term=$t; break; fi
  done
  rc=0
  if [ -z "$term" ]; then
    echo "FAIL [ctxmenu_thunar]: no terminal in a system place to stand in for" >&2
    rc=1
  else
    # Mapped to root for the mount, then to the caller's own ids again (the
    # session bus checks them), the script run again inside.
    E2E_TERM_DIR=$E2E_TERM_DIR unshare --user --map-root-user --mount sh -c \
      'mount --bind "$1" "$2" && shift 2 && exec unshare --user --map-user="$1" --map-group="$2" bash "$3"' \
      sh "$E2E_TERM_DIR/terminal" "$term" "$(id -u)" "$(id -g)" "$0" || rc=$?
  fi
  rm -rf "$E2E_TERM_DIR"
  exit $rc
fi
rec="$E2E_TERM_DIR/terminal.rec"

source "$(dirname "$0")/lib/xephyr.sh"
e2e_setup
e2e_start_xephyr 1280x800
export DISPLAY=$XEPHYR_DISPLAY
e2e_start_openbox

dir="$E2E_TMP/files"
mkdir -p "$dir"
echo a >"$dir/a b.txt"
echo c >"$dir/c.txt"
# Thunar's settings (xfconfd, started on the script's bus): list view, the
# location as an entry.
xfconf-query -c thunar -p /default-view -n -t string -s ThunarDetailsView
xfconf-query -c thunar -p /last-view -n -t string -s ThunarDetailsView
xfconf-query -c thunar -p /last-location-bar -n -t string -s ThunarLocationEntry
env -u NO_AT_BRIDGE thunar "$dir" >"$E2E_TMP/thunar.out" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 30 "Thunar's window" bash -c "xdotool search --onlyvisible --class Thunar >/dev/null 2>&1"
win=$(xdotool search --onlyvisible --class Thunar | head -n 1)
xdotool windowmove "$win" 50 50 windowsize "$win" 900 600
eval "$(xdotool getwindowgeometry --shell "$win")"

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "ctxMenu": true, "ctxHoldMs": 0}' >"$TAVIX_CONFIG_DIR/prefs.json"
e2e_start_app
e2e_wait_line "$APP_ERR" '[ctx] 中键菜单：开' 30

# Both files selected: a click on the list's empty part (the focus leaves
# the location entry), then Ctrl+A, then the middle press. Thunar joins the
# accessibility bus some time after its window shows, and on a loaded
# machine the click and the keys may not have landed yet either: a menu
# that found no folder is closed (a second press) and the whole gesture is
# made again, until the folder and the selection are read.
explorer_lines() { grep -cF -- '-> Explorer（' "$APP_ERR" 2>/dev/null || true; }
menu_shown() { [ -n "$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)" ]; }
menu_hidden() { ! menu_shown; }
looked_again() { [ "$(explorer_lines)" -gt "$before" ]; }
want_line='-> Explorer（文件夹 '"$dir"'，选中 2 项）'
for attempt in 1 2 3 4 5; do
  e2e_xephyr_move $((X + 450)) $((Y + 400))
  e2e_xephyr_down 1
  e2e_xephyr_up 1
  xdotool key --clearmodifiers ctrl+a
  before=$(explorer_lines)
  e2e_xephyr_down 2
  e2e_xephyr_up 2
  e2e_wait_for 15 "the menu's look at the file manager" looked_again
  grep -qF -- "$want_line" "$APP_ERR" && break
  [ "$attempt" = 5 ] && break
  e2e_wait_for 10 "the menu on screen" menu_shown
  e2e_xephyr_down 2
  e2e_xephyr_up 2
  e2e_wait_for 10 "the menu closed" menu_hidden
done
e2e_wait_line "$APP_ERR" "$want_line" 1
e2e_ok "the folder and the two selected files came over the accessibility bus"
e2e_wait_for 10 "the menu on screen" bash -c "[ -n \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
read -r mx my < <(xwininfo -name "ctx menu" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
e2e_xephyr_move $((mx + 60)) $((my + 6 + 16))
want=$(printf '"%s"\r\n%s' "$dir/a b.txt" "$dir/c.txt")
copied() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$want" ]; }
pick_copy() {
  copied && return 0
  e2e_xephyr_down 1
  e2e_xephyr_up 1
  for _ in $(seq 10); do copied && return 0; sleep 0.1; done
  return 1
}
e2e_wait_for 15 "the two paths on the clipboard" pick_copy
e2e_ok "复制选中项路径 copied both paths joined by CRLF"

# The menu again over the same selection: 在此打开终端 (its second row).
e2e_wait_for 10 "the menu hidden" bash -c "[ -z \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
e2e_xephyr_move $((X + 450)) $((Y + 400))
e2e_xephyr_down 2
e2e_xephyr_up 2
e2e_wait_for 10 "the menu on screen again" bash -c "[ -n \"\$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)\" ]"
read -r mx my < <(xwininfo -name "ctx menu" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
e2e_xephyr_move $((mx + 60)) $((my + 6 + 36 + 16))
pick_terminal() {
  [ -f "$rec" ] && return 0
  [ -n "$(xwininfo -name 'ctx menu' 2>/dev/null | grep IsViewable)" ] || return 1
  e2e_xephyr_down 1
  e2e_xephyr_up 1
  for _ in $(seq 10); do [ -f "$rec" ] && return 0; sleep 0.1; done
  return 1
}
e2e_wait_for 15 "the recording terminal started" pick_terminal
want_dir=$(cd "$dir" && pwd -P)
[ "$(head -n 1 "$rec")" = "$want_dir" ] || e2e_fail "the terminal started in $(head -n 1 "$rec"), not in $want_dir"
[ "$(wc -l <"$rec")" = 1 ] || e2e_fail "the terminal was given arguments: $(tail -n +2 "$rec" | tr '\n' ' ')"
e2e_wait_line "$APP_ERR" "[ctx] 终端开在 $dir" 10
e2e_ok "在此打开终端 started the terminal in the folder"
