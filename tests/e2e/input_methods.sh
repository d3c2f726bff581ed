#!/usr/bin/env bash
# Typing into the program's pages in a Chinese locale (zh_CN.UTF-8, compiled
# into the scratch folder), under openbox, with each kind of input method:
# none configured (GTK picks its module by the locale, XIM here), XIM asked
# for by name, GTK's own module asked for by name (with a composition: its
# hex entry of 中文 as preedit, then the commits), and an ibus daemon with
# GTK's ibus module. In each, a real click in the item editor's name field
# and real keys put the name on screen (the field's ink, measured in
# screenshots before and after), and the clipboard panel's filter box shows
# what is typed and its rows narrow on screen from three to the one that
# matches. Screenshots are kept in $BUILD_DIR/e2e/input_methods_<method>_*.png.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-240}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
command -v localedef >/dev/null || e2e_fail "localedef is missing (Debian package libc-bin)"
command -v ibus-daemon >/dev/null || e2e_fail "ibus-daemon is missing (Debian package ibus)"
e2e_make_locale zh_CN.UTF-8

cfg="$TAVIX_CONFIG_DIR"
mkdir -p "$cfg/cliptxt"
# Three copied texts, newest first; "beta" matches the second only.
python3 - "$cfg" <<'PY'
import json, sys
cfg = sys.argv[1]
def fnv(kind, data):
    h = 0xcbf29ce484222325
    for b in kind.encode() + b"\0" + data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h
entries = []
for i, text in enumerate(["alpha apple pie", "beta banana bread", "gamma grape jam"]):
    id = "18f0-%d" % (2 - i)
    open(cfg + "/cliptxt/" + id + ".txt", "w").write(text)
    entries.append({"id": id, "kind": "text", "text": text, "files": [], "w": 0, "h": 0, "size": len(text),
                    "hash": fnv("text", text.encode()), "fmt": 0, "at": 1700000000000 - i, "fav": False})
open(cfg + "/clipboard.json", "w").write(json.dumps(entries, indent=2))
PY

# The dock page opens the editor and then the clipboard panel on the test's cues.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const report = (o) => invoke('__e2e_report', o);
  try {
    await report({ page: 'dock' });
    await e2eCue(1);
    await invoke('open_editor', {});
    await e2eCue(2);
    await invoke('close_window', { label: 'editor' });
    await invoke('open_clipboard', {});
    await e2eCue(3);
  } catch (e) {
    await report({ page: 'dock', error: String(e) });
  }
  invoke('quit', {});
}));
JS
# The editor and the clipboard panel say where their parts are (viewport
# pixels) once drawn, and what the page holds after each key.
cat >"$E2E_TMP/panel.js" <<'JS'
(() => {
  const report = (o) => invoke('__e2e_report', o);
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const box = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; };
  // Boxes once the layout has settled: fonts loaded, the rows' contents no
  // longer skipped (a row stands at its placeholder height until it is
  // drawn), and the same over two frames.
  const drawn = (el) => { const c = el.firstElementChild; return !c || !c.checkVisibility || c.checkVisibility({ contentVisibilityAuto: true }); };
  const settled = async (els) => {
    await document.fonts.ready;
    let last = '';
    for (let i = 0; i < 300; i++) {
      const now = JSON.stringify(els().map(box));
      if (now === last && els().every(drawn)) return JSON.parse(now);
      last = now;
      await frames();
    }
    return JSON.parse(last);
  };
  if (location.href.includes('editor.html')) {
    const name = document.getElementById('name');
    name.addEventListener('input', () => report({ page: 'editor', value: name.value }));
    name.addEventListener('compositionupdate', (e) => report({ page: 'editor', composing: e.data }));
    frames().then(() => settled(() => [name])).then(([b]) => report({ page: 'editor', name: b }));
  }
  if (location.href.includes('clipboard.html')) {
    const filter = document.getElementById('cp-filter');
    const rows = () => Array.from(document.querySelectorAll('.cp-row'));
    filter.addEventListener('input', () => frames().then(() => report({ page: 'clipboard', value: filter.value, rows: rows().length })));
    // Once shown with the focus (the panel may be built hidden long before)
    // and listing the three copies.
    (async () => {
      for (let i = 0; i < 600 && !(document.hasFocus() && rows().length >= 3); i++) await new Promise((r) => setTimeout(r, 100));
      const [f, ...boxes] = await settled(() => [filter, ...rows()]);
      report({ page: 'clipboard', filter: f, boxes });
    })();
  }
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"

wid_of() { xdotool search --onlyvisible --name "^($1)\$" 2>/dev/null | head -n 1 || true; }
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}'; }
# box_of <report line> <key> [index]: a box the page reported, as "x y w h".
box_of() {
  python3 -c 'import json, sys; v = json.loads(sys.argv[1].split("E2E ", 1)[1])[sys.argv[2]]
if len(sys.argv) > 3: v = v[int(sys.argv[3])]
print(*v)' "$@"
}
# The ink inside a box given as "x y w h", 3 px in from its edges (its border).
ink_in() { local x y w h; read -r x y w h <<<"$2"; e2e_ink "$1" $((x + 3)) $((y + 3)) $((w - 6)) $((h - 6)); }
shot() { import -window "$1" "$2" 2>/dev/null; }

IBUS_SOCK="$E2E_TMP/ibus.sock"
# The ibus daemon on a bus of its own (no session bus, no panel, no config),
# with the keyboard-only engine: every key goes through the daemon and back.
start_ibus() {
  ibus-daemon --single --emoji-extension=disable --address="unix:path=$IBUS_SOCK" >"$E2E_TMP/ibus.log" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_for 30 "the ibus daemon's socket" test -S "$IBUS_SOCK"
  export IBUS_ADDRESS="unix:path=$IBUS_SOCK"
  e2e_wait_for 20 "ibus taking an engine" ibus engine xkb:us::eng
}
# Whether the daemon has a focused input context: the program's, once a
# field of it has the focus through ibus (no other client runs).
ibus_focused() {
  gdbus call --address "$IBUS_ADDRESS" --dest org.freedesktop.IBus --object-path /org/freedesktop/IBus \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.IBus CurrentInputContext 2>/dev/null |
    grep -q "InputContext_"
}

# run_with <method>: one start of the program in zh_CN.UTF-8 with that input method.
run_with() {
  local method=$1 line ed box x y cb before="" after=""
  local out="$E2E_OUT/input_methods_$method"
  unset GTK_IM_MODULE XMODIFIERS LC_ALL LANGUAGE
  export LANG=zh_CN.UTF-8
  case "$method" in
    none) ;;
    xim) export GTK_IM_MODULE=xim ;;
    simple) export GTK_IM_MODULE=gtk-im-context-simple ;;
    ibus) export GTK_IM_MODULE=ibus XMODIFIERS=@im=ibus ;;
  esac
  e2e_cue 0
  e2e_start_app
  e2e_wait_line "$APP_OUT" 'E2E {"page":"dock"}' 40

  # The editor: a click in the name field, then keys.
  e2e_cue 1
  e2e_wait_line "$APP_OUT" '"page":"editor","name":[' 30
  box=$(box_of "$(grep -F '"page":"editor","name":[' "$APP_OUT" | tail -n 1)" name)
  e2e_wait_for 20 "the editor window" eval '[ -n "$(wid_of "新增图标")" ]'
  ed=$(wid_of "新增图标")
  read -r x y <<<"$(origin "$ed")"
  read -r bx by bw bh <<<"$box"
  xdotool mousemove $((x + bx + bw / 2)) $((y + by + bh / 2)) click 1
  e2e_wait_for 10 "the editor active" eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$ed" ]'
  if [ "$method" = ibus ]; then e2e_wait_for 20 "an ibus input context for the name field" ibus_focused; fi
  empty_field() { shot "$ed" "${out}_editor_before.png" && before=$(ink_in "${out}_editor_before.png" "$box") && [ "$before" -lt 30 ]; }
  e2e_wait_detail() { echo " (ink in the name field: ${before:-no screenshot})"; }
  e2e_wait_for 15 "$method: the empty name field on screen" empty_field
  xdotool type --delay 60 'Tavix Dock 7'
  e2e_wait_line "$APP_OUT" '"page":"editor","value":"Tavix Dock 7"' 20
  # The page holds the name; the screen must show it.
  name_shown() { shot "$ed" "${out}_editor_after.png" && after=$(ink_in "${out}_editor_after.png" "$box") && [ "$after" -ge $((before + 60)) ]; }
  e2e_wait_detail() { echo " (ink in the name field: ${after:-none}; screenshot ${out}_editor_after.png)"; }
  e2e_wait_for 15 "$method: the typed name on screen" name_shown
  e2e_ok "$method: the name typed in the editor is on screen (ink $before -> $after)"
  if [ "$method" = simple ]; then
    # Compositions: GTK's own module spells U+4E2D in hex as preedit text
    # (the page sees it composing) and Space commits 中; then 文 the same way.
    local typed_before=$after
    xdotool key --delay 60 ctrl+shift+u 4 e 2 d
    e2e_wait_line "$APP_OUT" '"page":"editor","composing":"u4e2d"' 20
    xdotool key space
    e2e_wait_line "$APP_OUT" '"page":"editor","value":"Tavix Dock 7中"' 20
    xdotool key --delay 60 ctrl+shift+u 6 5 8 7 space
    e2e_wait_line "$APP_OUT" '"page":"editor","value":"Tavix Dock 7中文"' 20
    committed_shown() { shot "$ed" "${out}_editor_composed.png" && after=$(ink_in "${out}_editor_composed.png" "$box") && [ "$after" -ge $((typed_before + 25)) ]; }
    e2e_wait_for 15 "$method: the committed 中文 on screen" committed_shown
    e2e_ok "$method: a composition reaches the page and the committed 中文 is on screen (ink $typed_before -> $after)"
  fi

  # The clipboard panel: keys in the filter box, three rows down to one.
  e2e_cue 2
  e2e_wait_line "$APP_OUT" '"page":"clipboard","filter":[' 30
  line=$(grep -F '"page":"clipboard","filter":[' "$APP_OUT" | tail -n 1)
  local fbox r0 r1 r2
  fbox=$(box_of "$line" filter)
  r0=$(box_of "$line" boxes 0) && r1=$(box_of "$line" boxes 1) && r2=$(box_of "$line" boxes 2) ||
    e2e_fail "$method: the panel did not list three rows: $line"
  e2e_wait_for 20 "the clipboard panel" eval '[ -n "$(wid_of "剪贴板")" ]'
  cb=$(wid_of "剪贴板")
  read -r x y <<<"$(origin "$cb")"
  local i0 i1 i2 typed
  listed() {
    shot "$cb" "${out}_clipboard_before.png" || return 1
    i1=$(ink_in "${out}_clipboard_before.png" "$r1")
    i2=$(ink_in "${out}_clipboard_before.png" "$r2")
    [ "$i1" -ge 40 ] && [ "$i2" -ge 40 ]
  }
  e2e_wait_detail() { echo " (ink in the second and third rows: ${i1:-?} ${i2:-?})"; }
  e2e_wait_for 15 "$method: three rows on screen before filtering" listed
  read -r bx by bw bh <<<"$fbox"
  xdotool mousemove $((x + bx + bw / 2)) $((y + by + bh / 2)) click 1
  e2e_wait_for 10 "the clipboard panel active" eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$cb" ]'
  xdotool type --delay 60 'beta'
  e2e_wait_line "$APP_OUT" '"page":"clipboard","value":"beta","rows":1' 20
  narrowed() {
    shot "$cb" "${out}_clipboard_after.png" || return 1
    typed=$(ink_in "${out}_clipboard_after.png" "$fbox")
    i0=$(ink_in "${out}_clipboard_after.png" "$r0")
    i1=$(ink_in "${out}_clipboard_after.png" "$r1")
    i2=$(ink_in "${out}_clipboard_after.png" "$r2")
    [ "$typed" -ge 40 ] && [ "$i0" -ge 40 ] && [ "$i1" -lt 5 ] && [ "$i2" -lt 5 ]
  }
  e2e_wait_detail() { echo " (ink: filter ${typed:-?}, rows ${i0:-?} ${i1:-?} ${i2:-?}; screenshot ${out}_clipboard_after.png)"; }
  e2e_wait_for 15 "$method: the filter and one row on screen" narrowed
  e2e_ok "$method: the clipboard filter shows what is typed (ink $typed) and its rows narrow on screen to one (ink $i0 $i1 $i2)"

  e2e_cue 3
  e2e_wait_exit "$APP_PID" 30
  [ "$E2E_RC" = 0 ] || e2e_fail "$method: the program ended with code $E2E_RC"
  unset -f e2e_wait_detail
}

run_with none
run_with xim
run_with simple
start_ibus
run_with ibus
e2e_ok "screenshots kept: $E2E_OUT/input_methods_{none,xim,simple,ibus}_{editor,clipboard}_{before,after}.png"
