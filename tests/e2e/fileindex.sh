#!/usr/bin/env bash
# The file panel of the real program over its own file index, whose roots
# are a generated tree (TAVIX_FILE_INDEX_ROOTS). "holiday photo" typed into
# the box lists the matches with "共 … 个结果"; a file the test creates
# shows on the next keystroke; the table is saved at exit (mode 0600); after
# a restart the saved table answers while the new walk is held
# (TAVIX_E2E_INDEX_HOLD), and once the walk ends a file removed meanwhile
# is gone from the list.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

tree="$E2E_TMP/tree"
mkdir -p "$tree/pics" "$tree/docs" "$TAVIX_CONFIG_DIR"
printf '{"lang":"zh","filePreview":false,"fileMatchPath":false,"fileClearOnShow":true}' >"$TAVIX_CONFIG_DIR/prefs.json"
printf 'a' >"$tree/pics/holiday photo.png"
printf 'bb' >"$tree/pics/holiday photo 2.png"
printf 'c' >"$tree/docs/holiday plan.txt"
for i in $(seq 1 300); do mkdir -p "$tree/filler/f$i" && printf 'x' >"$tree/filler/f$i/item$i.txt"; done
export TAVIX_FILE_INDEX_ROOTS="$tree" TAVIX_E2E_INDEX_HOLD="$E2E_TMP/hold"

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(2400);
  try {
    await step('ready');
    await invoke('open_file_search', {});
    await step('end');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
# The panel reports when it has the focus, then every list it shows (names
# and count) once; it waits for nothing, so the typed keys are never held up.
e2e_page_script "$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('filesearch.html')) (async () => {
  const { report, sleep, focusIn } = e2ePage(1);
  await focusIn('fp-q');
  await report({ step: 'typing' });
  let last = '';
  for (;;) {
    const names = Array.from(document.querySelectorAll('.fp-row .fp-name')).map((n) => n.textContent);
    const count = document.getElementById('fp-count').textContent;
    const err = (document.querySelector('.fp-error') || {}).textContent || '';
    const now = JSON.stringify({ step: 'rows', names, count, err });
    if (now !== last && (count || err)) {
      last = now;
      await report(JSON.parse(now));
    }
    await sleep(50);
  }
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js" TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"

panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[filesearch]})\$" 2>/dev/null | head -n 1 || true; }
active() { [ -n "$1" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# Types one more keystroke (a letter taken back and typed again) and looks
# for the list the page reports.
retype_until() {
  xdotool key --delay 60 BackSpace o
  grep -qF -- "E2E $1" "$APP_OUT"
}
# One run of the program: the panel opened, "holiday photo" typed.
open_and_type() {
  printf '{"status":""}' >"$TAVIX_CONFIG_DIR/sync.json"
  e2e_start_app
  e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30
  e2e_wait_line "$APP_ERR" "[filesearch] page Finished at" 30
  e2e_go ready
  e2e_wait_for 30 "open_file_search to show the panel, with the focus" eval 'active "$(panel_wid)"'
  e2e_wait_line "$APP_OUT" 'E2E {"step":"typing"}' 30
  xdotool type --delay 40 'holiday photo'
}
quit_app() {
  e2e_wait_line "$APP_OUT" 'E2E {"step":"end"}' 20
  e2e_go end
  e2e_wait_exit "$APP_PID" 30
  [ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
}

open_and_type
# The first keystrokes start the index; a search that meets its first walk
# answers "Everything 未运行", the next one the matches.
two='{"step":"rows","names":["holiday photo 2.png","holiday photo.png"],"count":"共 2 个结果","err":""}'
e2e_wait_for 30 "the two matches of the index" retype_until "$two"
e2e_ok '"holiday photo" lists the two matches of the file index with "共 2 个结果"'

printf 'ccc' >"$tree/pics/holiday photo 3.png"
three='{"step":"rows","names":["holiday photo 2.png","holiday photo 3.png","holiday photo.png"],"count":"共 3 个结果","err":""}'
e2e_wait_for 20 "the created file on the next keystroke" retype_until "$three"
e2e_ok "a file created after the start shows on the next keystroke"
quit_app
saved="$TAVIX_LOCAL_DIR/file-index.bin"
[ -f "$saved" ] || e2e_fail "no saved table at $saved"
[ "$(stat -c %a "$saved")" = 600 ] || e2e_fail "the saved table has mode $(stat -c %a "$saved")"
e2e_ok "the table is saved at exit with mode 0600"

# Restart with the walk held: the answer can only come from the saved
# table, which still has the file removed meanwhile.
rm "$tree/pics/holiday photo 2.png"
touch "$E2E_TMP/hold"
: >"$APP_OUT"
open_and_type
e2e_wait_for 30 "the saved table's answer" retype_until "$three"
e2e_ok "after a restart the saved table answers before its walk ends"
rm "$E2E_TMP/hold"
fixed='{"step":"rows","names":["holiday photo 3.png","holiday photo.png"],"count":"共 2 个结果","err":""}'
e2e_wait_for 30 "the walk to correct the table" retype_until "$fixed"
e2e_ok "the walk's end corrects the saved table"
quit_app
