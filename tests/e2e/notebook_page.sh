#!/usr/bin/env bash
# The notebook page on the real program, on a notes root of its own:
# open_notebook shows the first note; text typed with xdotool is on disk as
# exactly the expected bytes; a line appended by another program, then more
# typing, brings up the conflict strip and the file keeps the other
# program's text until "仍然覆盖"; a PNG put on the clipboard with
# `xclip -t image/png` and Ctrl+V is stored under assets/ byte for byte and
# referenced in the note (no blob: address); plain text from xclip pastes as
# that text; the context menu's Paste takes a picture the same way. A
# screenshot of the panel with the rail, a table and the picture is kept for
# review. A picture offered beside text, pasted into the search box, gives
# the box the text and the note nothing. A toolbar press right after fast
# typing acts after the typed words. When the web process that every panel
# shares ends, the reloaded page shows the note's unsaved text again, and a
# file another program changed meanwhile keeps its text until "仍然覆盖".
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-240}
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-200}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox

e2e_write_prefs '{"lang":"zh"}'
book="$TAVIX_CONFIG_DIR/notes/Book"
mkdir -p "$book"
: >"$book/a.md"
printf 'second note\n' >"$book/b.md"
# The newest note opens first: a.md made the newer, as a clock tick between
# the two writes would otherwise put b.md first.
touch -m -d '-1 minute' "$book/b.md"
note="$book/a.md"

# The notebook page reports its state whenever it changes: the open note,
# the question in the notice strip, and where the controls the test presses
# are (window coordinates).
cat >"$E2E_TMP/panel.js" <<'JS'
(() => {
  if (!location.pathname.endsWith('/notebook.html')) return;
  let last = '';
  const at = (el) => {
    if (!el || el.hidden || !el.getClientRects().length) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + Math.min(r.height / 2, 12))];
  };
  // Blank space below the note's last line: a press there leaves the caret
  // at the note's end.
  const below = () => {
    const ed = document.getElementById('nb-text');
    if (!ed || ed.hidden) return null;
    const r = ed.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.bottom - 20)];
  };
  setInterval(() => {
    if (!window.__nb || typeof window.invoke !== 'function') return;
    const s = window.__nb.state();
    const gap = document.getElementById('nb-gap');
    const overwrite = [...document.querySelectorAll('#nb-gapacts button')].find((b) => b.textContent === '仍然覆盖');
    const r = {
      nb: 1, note: s.cur ? s.cur.book + '/' + s.cur.name : '', mode: s.mode,
      title: document.getElementById('nb-title').textContent,
      gap: gap && !gap.hidden ? document.getElementById('nb-gaptext').textContent : '',
      overwrite: at(overwrite), text: at(document.getElementById('nb-text')), below: below(),
      table: at(document.querySelector('#nb-tools [data-cmd="table"]')),
      focus: document.activeElement ? document.activeElement.id : '',
      q: at(document.getElementById('nb-q')), qv: document.getElementById('nb-q').value,
    };
    const j = JSON.stringify(r);
    if (j !== last) { last = j; invoke('__e2e_report', r); }
  }, 100);
})();
JS
export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"

e2e_page_script "$E2E_TMP/script.js" <<'JS'
(async () => {
  const { step } = e2ePage(4000);
  await invoke('open_notebook', {});
  await step('opened');
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/script.js"

nb_wid() { xdotool search --onlyvisible --name '^笔记本$' 2>/dev/null | head -n 1; }
nb_shown() { [ -n "$(nb_wid)" ]; }
focus_nb() {
  local w
  w=$(nb_wid)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]
}
# The page's latest report, one member of it as JSON.
state() {
  grep -F 'E2E {"nb":1' "$APP_OUT" | tail -n 1 | sed 's/^E2E //' |
    /usr/bin/python3 -c 'import json,sys; t=sys.stdin.read(); print(json.dumps(json.loads(t).get(sys.argv[1]) if t.strip() else None, ensure_ascii=False))' "$1"
}
state_is() { [ "$(state "$1")" = "$2" ]; }
# A press at a control the page reported: [x, y] in the window.
press_at() {
  local xy
  xy=$(state "$1")
  [ "$xy" != null ] || e2e_fail "the page shows no $1"
  xy=${xy#[}; xy=${xy%]}
  xdotool mousemove --window "$(nb_wid)" "${xy%,*}" "${xy#*,}" click 1
}
file_is() { [ "$(cat "$1"; printf x)" = "$2"x ]; }
file_has() { /usr/bin/python3 -c 'import sys; sys.exit(sys.argv[2] not in open(sys.argv[1], encoding="utf-8").read())' "$1" "$2"; }
clip_offers() { xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx "$1"; }
e2e_wait_detail() { printf '\n  note: %q\n  page: %s' "$(cat "$note")" "$(grep -F 'E2E {"nb":1' "$APP_OUT" | tail -n 1)"; }

e2e_expect '{"step":"opened"}'
e2e_wait_for 30 "the notebook panel" nb_shown
e2e_wait_for 10 "the notebook panel to take the focus" focus_nb
e2e_wait_for 20 "the first note to open" state_is note '"Book/a"'
e2e_wait_for 10 "the caret in the editor" state_is focus '"nb-text"'
[ "$(state title)" = '"a"' ] || e2e_fail "the title is $(state title)"
e2e_ok "open_notebook shows the first note"

xdotool type --delay 40 -- '# Title'
xdotool key Return
xdotool type --delay 40 -- '- a'
xdotool key Return
xdotool type --delay 40 -- '[ ] b'
xdotool key Return Return
xdotool type --delay 40 -- '**bold**'
typed=$'# Title\n\n- a\n- [ ] b\n\n**bold**\n'
e2e_wait_for 10 "the typed note on disk" file_is "$note" "$typed"
e2e_ok "typed Markdown is on disk as the expected bytes"

# Another program appends a line; more typing is refused and asks.
printf 'other program\n' >>"$note"
other="$typed"$'other program\n'
xdotool key ctrl+Home
xdotool type --delay 40 -- 'X'
e2e_wait_for 15 "the conflict strip" state_is gap '"这个文件在磁盘上更新了（可能是别的编辑器或同步客户端改的）。"'
file_is "$note" "$other" || e2e_fail "the other program's text was overwritten before the answer"
press_at overwrite
e2e_wait_for 10 "the forced write" file_is "$note" "# X${typed#\# }"
e2e_wait_for 10 "the strip to go" state_is gap '""'
e2e_ok "a file changed elsewhere keeps its text until 仍然覆盖, which writes the editor's"
saved=$(cat "$note"; printf x); saved=${saved%x}

# A picture on the clipboard: stored under assets/ and referenced.
convert -size 96x64 gradient:'#3a7bd5-#f2994a' "$E2E_TMP/pic.png"
xclip -selection clipboard -t image/png -i "$E2E_TMP/pic.png"
e2e_wait_for 10 "the picture on the clipboard" clip_offers image/png
press_at text
xdotool key ctrl+End
xdotool key ctrl+v
asset() { ls "$book/assets/"*.png 2>/dev/null | head -n 1; }
e2e_wait_for 15 "the picture under assets/" sh -c "ls '$book/assets/'*.png >/dev/null 2>&1"
pic=$(asset)
cmp "$pic" "$E2E_TMP/pic.png" || e2e_fail "the stored picture differs from the pasted one"
e2e_wait_for 10 "the picture's reference in the note" grep -qF "assets/$(basename "$pic")" "$note"
if grep -q 'blob:' "$note"; then e2e_fail "the note holds a blob: address"; fi
e2e_ok "a pasted PNG is stored under assets/ as it was and referenced; no blob: address"

# Plain text as xclip offers it.
printf 'plain words' | xclip -selection clipboard
e2e_wait_for 10 "the text on the clipboard" sh -c "xclip -selection clipboard -o 2>/dev/null | grep -qx 'plain words'"
clip_offers image/png && e2e_fail "the picture is still offered"
xdotool key ctrl+v
e2e_wait_for 10 "the pasted text in the note" grep -qF 'plain words' "$note"
e2e_ok "plain text from xclip pastes as that text"

# A picture pasted from the editor's context menu takes the same way.
convert -size 40x40 xc:'#2e8b57' "$E2E_TMP/pic2.png"
xclip -selection clipboard -t image/png -i "$E2E_TMP/pic2.png"
e2e_wait_for 10 "the second picture on the clipboard" clip_offers image/png
# Popup menus are override-redirect windows of their own on the root.
menus() {
  /usr/bin/python3 -c '
from Xlib import X, display
d = display.Display()
n = 0
for w in d.screen().root.query_tree().children:
    a = w.get_attributes()
    n += a.override_redirect and a.map_state == X.IsViewable
print(n)'
}
before=$(menus)
press_at below
xdotool click 3
menu_up() { [ "$(menus)" -gt "$before" ]; }
e2e_wait_for 10 "the context menu" menu_up
xdotool key p
two_pictures() { [ "$(find "$book/assets" -name '*.png' | wc -l)" -eq 2 ]; }
e2e_wait_for 15 "the second picture under assets/" two_pictures
pic2=""
for f in "$book/assets/"*.png; do
  if cmp -s "$f" "$E2E_TMP/pic2.png"; then pic2=$f; fi
done
[ -n "$pic2" ] || e2e_fail "no stored picture equals the second one"
e2e_wait_for 10 "the second picture's reference" grep -qF "assets/$(basename "$pic2")" "$note"
if grep -q 'blob:' "$note"; then e2e_fail "the note holds a blob: address"; fi
# The menu's grab was no focus loss: the panel stayed up under it.
nb_shown || e2e_fail "the panel hid under its own context menu"
e2e_ok "the context menu's Paste stores the picture the same way; the panel stays up"

# A table for the screenshot.
e2e_wait_for 10 "the notebook panel to have the focus again" focus_nb
press_at below
xdotool key Return
# The press overtakes the keys still queued in the engine; it acts after them.
xdotool type --delay 0 -- 'fast words'
press_at table
xdotool type --delay 0 -- 'cell'
e2e_wait_for 10 "the table after the typed words" file_has "$note" $'fast words\n\n| cell |'
e2e_ok "a toolbar press right after fast typing acts after the typed words"
import -window "$(nb_wid)" "$E2E_OUT/notebook_page.png" 2>/dev/null || e2e_fail "no screenshot"
e2e_ok "screenshot kept: $E2E_OUT/notebook_page.png"

# A picture offered beside text, as a browser's copied image comes, while
# the search box has the focus: the paste is the box's, the text reaches it
# and nothing goes into the note.
cat >"$E2E_TMP/clip_owner.py" <<'PY'
import sys
from Xlib import X, Xatom, display
from Xlib.protocol import event
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
A = d.intern_atom
targets, clip = A('TARGETS'), A('CLIPBOARD')
text = sys.argv[2].encode()
offers = {A('image/png'): open(sys.argv[1], 'rb').read(), A('UTF8_STRING'): text,
          A('text/plain;charset=utf-8'): text}
w.set_selection_owner(clip, X.CurrentTime)
d.flush()
while True:
    e = d.next_event()
    if e.type == X.SelectionClear:
        break
    if e.type != X.SelectionRequest:
        continue
    prop = e.property or e.target
    if e.target == targets:
        e.requestor.change_property(prop, Xatom.ATOM, 32, [targets] + list(offers))
    elif e.target in offers:
        e.requestor.change_property(prop, e.target, 8, offers[e.target])
    else:
        prop = X.NONE
    e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                 target=e.target, property=prop))
    d.flush()
PY
kept=$(cat "$note"; printf x); kept=${kept%x}
/usr/bin/python3 "$E2E_TMP/clip_owner.py" "$E2E_TMP/pic.png" 'beside' &
E2E_PIDS+=($!)
e2e_wait_for 10 "the picture and the text on the clipboard" sh -c \
  "xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -x image/png >/dev/null &&
   xclip -selection clipboard -o 2>/dev/null | grep -qx beside"
press_at q
e2e_wait_for 10 "the focus in the search box" state_is focus '"nb-q"'
xdotool key ctrl+v
e2e_wait_for 10 "the text in the search box" state_is qv '"beside"'
file_is "$note" "$kept" || e2e_fail "the note changed: $(cat "$note")"
two_pictures || e2e_fail "a picture was stored: $(ls "$book/assets")"
e2e_ok "a picture pasted beside text into the search box gives the box the text; the note is left alone"

# Another program changes the note; typing here is refused and held in the
# page. Then the shared web process ends.
printf 'crash other\n' >>"$note"
other=$(cat "$note"; printf x); other=${other%x}
e2e_wait_for 10 "the notebook panel to have the focus again" focus_nb
press_at below
xdotool type --delay 40 -- 'keptword'
e2e_wait_for 15 "the conflict strip" state_is gap '"这个文件在磁盘上更新了（可能是别的编辑器或同步客户端改的）。"'
web_process() {
  local p
  for p in $(pgrep -P "$APP_PID"); do ps -o pid=,comm= --ppid "$p"; done | awk '$2 ~ /^WebKitWebProc/ { print $1 }' | head -n 1
}
wp=$(web_process)
[ -n "$wp" ] || e2e_fail "no web process under the program"
: >"$E2E_TMP/reports"
grep -F 'E2E {"nb":1' "$APP_OUT" | wc -l >"$E2E_TMP/reports"
kill -KILL "$wp"
e2e_wait_line "$APP_ERR" "the page process of window notebook crashed; reloading" 15
reported_again() { [ "$(grep -cF 'E2E {"nb":1' "$APP_OUT")" -gt "$(cat "$E2E_TMP/reports")" ]; }
e2e_wait_for 20 "the reloaded page's report" reported_again
e2e_wait_for 20 "the note open again" state_is note '"Book/a"'
e2e_wait_for 15 "the conflict strip again" state_is gap '"这个文件在磁盘上更新了（可能是别的编辑器或同步客户端改的）。"'
file_is "$note" "$other" || e2e_fail "the other program's text was overwritten after the reload"
# The panel went away with the page: Alt+N (its hotkey) brings it back.
nb_shown || xdotool key alt+n
e2e_wait_for 10 "the notebook panel to have the focus again" focus_nb
press_at overwrite
e2e_wait_for 10 "the kept text on disk" file_has "$note" 'keptword'
e2e_ok "the unsaved text outlives a crash of the shared web process; the changed file keeps its text until 仍然覆盖"

# The page that ran the script went with the web process: the program is
# ended from here.
kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 30
