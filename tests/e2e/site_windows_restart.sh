#!/usr/bin/env bash
# A site window's remembered geometry survives restarts unchanged under
# openbox, whose frames add to the window's size: the program is run twice,
# each run opening the same website item and quitting with its window open.
# The first run centres the framed window of its preset; the second puts it
# where the first left it (frame included) and saves the same geometry, so
# a window no longer grows by its frame after every restart.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

www="$E2E_TMP/www"
mkdir -p "$www"
port=$(e2e_free_port)
base="http://127.0.0.1:$port"
printf '<!doctype html><meta charset="utf-8"><title>loop page</title><p>loop</p>\n' >"$www/page.html"
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 20 "the loopback server" curl -fs -o /dev/null "$base/page.html"

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
cat >"$TAVIX_CONFIG_DIR/items.json" <<JSON
[{"id": "1", "name": "Loop Site", "url": "$base/page.html", "size": "medium"}]
JSON
cat >"$E2E_TMP/dock.js" <<'JS'
(async () => {
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  for (let i = 0; i < 300 && !document.querySelector('.tile'); i++) await new Promise((r) => setTimeout(r, 100));
  await invoke('__e2e_report', { open: await settle(invoke('open_item', { id: '1' })) });
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"

state="$TAVIX_CONFIG_DIR/window_state.json"
site_wid() { xdotool search --onlyvisible --name '^Loop Site$' 2>/dev/null | head -n 1 || true; }
# The window with its frame on screen, x y w h: the client's rectangle grown
# by _NET_FRAME_EXTENTS (left, right, top, bottom).
outer() {
  local w=$1 x y cw ch l r t b
  read -r x y cw ch < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')
  IFS=', ' read -r l r t b < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //')
  echo "$((x - l)) $((y - t)) $((cw + l + r)) $((ch + t + b))"
}
inner() { xwininfo -id "$1" | awk '/Width:/{w=$NF} /Height:/{h=$NF} END{print w, h}'; }
framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '= '; }
saved() { python3 -c 'import json,sys; g=json.load(open(sys.argv[1]))["item:1"]; print(g["x"],g["y"],g["w"],g["h"],g["preset"],g["maximized"])' "$state"; }

# run <n> <condition...>: starts the program, waits for the item's window
# and for the condition on it (the window id is in $w), then quits.
run() {
  local n=$1; shift
  e2e_start_app
  e2e_wait_line "$APP_OUT" 'E2E {"open":{"ok":"site-' 30
  e2e_wait_for 20 "run $n: the site window on screen" eval '[ -n "$(site_wid)" ]'
  w=$(site_wid)
  e2e_wait_for 20 "run $n: the site window framed" framed "$w"
  e2e_wait_for 20 "run $n: $*" "$@"
  e2e_ok "run $n: the window stands at $(outer "$w") with its frame ($(inner "$w") inside)"
  kill -TERM "$APP_PID"
  e2e_wait_exit "$APP_PID" 20
  [ "$E2E_RC" = 0 ] || echo "run $n ended with code $E2E_RC" >&2
}

# Run 1: the medium preset, two thirds of the 1844 x 1080 work area inside
# the frame, the frame centred in the work area (halves away from zero):
# the frame counts from the first window of a run.
centred() {
  local x y ow oh
  read -r x y ow oh <<<"$(outer "$w")"
  [ "$(inner "$w")" = "1229 720" ] && [ "$x $y" = "$(( (1844 - ow + 1) / 2 )) $(( (1080 - oh + 1) / 2 ))" ]
}
e2e_wait_detail() { [ -n "${w:-}" ] && echo " (at $(outer "$w"), inside $(inner "$w"))"; }
run 1 centred
first=$(saved) || e2e_fail "run 1 saved no geometry under item:1: $(cat "$state" 2>/dev/null)"
case "$first" in *" medium False"|*" medium false") ;; *) e2e_fail "run 1 saved $first" ;; esac
read -r fx fy fw fh _ <<<"$first"
e2e_ok "run 1 saved $first"

# Run 2: the window comes back at the saved outer rectangle; the same is saved.
e2e_wait_detail() { [ -n "${w:-}" ] && echo " (at $(outer "$w"), saved $fx $fy $fw $fh)"; }
run 2 eval '[ "$(outer "$w")" = "$fx $fy $fw $fh" ]'
second=$(saved)
[ "$second" = "$first" ] || e2e_fail "run 2 saved $second, run 1 saved $first"
e2e_ok "run 2 saved the same geometry: $second"
