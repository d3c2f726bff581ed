#!/usr/bin/env bash
# Dragging a files entry out of the real program: with the left button held
# over the program's window, drag_clip_files starts a GTK drag (a second call
# meanwhile is refused as a drag under way); once the button is released
# away from any drop target the drag ends, and the next press starts a new
# one.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox
e2e_write_prefs '{"lang":"en"}'
printf 'x' >"$E2E_TMP/dragged.txt"

cat >"$E2E_TMP/script.js" <<'JS'
(async () => {
  const report = (o) => invoke('__e2e_report', o);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const dragUntil = async (pred) => {
    for (let i = 0; i < 150; i++) {
      let r;
      try {
        await invoke('drag_clip_files', { id });
        r = 'ok';
      } catch (e) {
        r = String(e);
      }
      if (pred(r)) return r;
      await sleep(100);
    }
    return 'gave up';
  };
  let id = '';
  try {
    await report({ step: 'ready' });
    for (let i = 0; i < 100 && !id; i++) {
      const rows = await invoke('list_clipboard', {});
      if (rows.length) id = rows[0].id;
      else await sleep(100);
    }
    await report({ step: 'released', r: await dragUntil((r) => r !== 'ok') });
    await report({ step: 'want-press' });
    await report({ step: 'first', r: await dragUntil((r) => r === 'ok') });
    await report({ step: 'second', r: await dragUntil(() => true) });
    await report({ step: 'again', r: await dragUntil((r) => r === 'ok') });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/script.js"
e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
printf 'file://%s\r\n' "$E2E_TMP/dragged.txt" | xclip -selection clipboard -t text/uri-list -i
e2e_wait_line "$APP_OUT" 'E2E {"step":"released","r":"The mouse button was already released"}' 20
e2e_ok "with the button up the drag is refused"

e2e_wait_line "$APP_OUT" 'E2E {"step":"want-press"}' 20
e2e_dock_origin
xdotool mousemove $((WX + 30)) $((WY + 900)) mousedown 1
e2e_wait_line "$APP_OUT" 'E2E {"step":"first","r":"ok"}' 20
e2e_wait_line "$APP_OUT" 'E2E {"step":"second","r":"A drag is already under way"}' 20
e2e_ok "a held button starts the drag, and a second one waits for it"

# Dropped on the bare desktop, where nothing takes files: the drag ends.
xdotool mousemove 400 400
xdotool mousemove 300 300 mouseup 1
# The drag has ended when it no longer holds the pointer.
e2e_wait_for 20 "the drag to let the pointer go" e2e_xtool pointer-free
xdotool mousemove $((WX + 30)) $((WY + 900)) mousedown 1
e2e_wait_line "$APP_OUT" 'E2E {"step":"again","r":"ok"}' 20
xdotool mousemove 300 300 mouseup 1
e2e_ok "after the drop the next press starts a new drag"
e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
grep -q '^\[clip\] drag:' "$APP_ERR" && e2e_fail "a drag logged a failure"
e2e_ok "no drag failure was logged"
