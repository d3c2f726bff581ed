#!/usr/bin/env bash
# The notes' page commands in the real program, on a notes root in the
# scratch folder chosen with set_notebook_dir: the first listing makes
# "默认"; a notebook and a note are created, written, listed (the tree with
# counts, the notebook's notes as a page) and read back,
# and the files are on disk; a write over another program's change is
# refused as a result and leaves that change; reveal_note asks the file
# manager on the session bus (a stand-in service, lib/file_manager1.py) to
# show the note's URI; open_notes_root hands the root to the desktop's
# application for folders (a recording handler named in mimeapps.list).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb_openbox "$@"
e2e_setup

root="$E2E_TMP/笔记根"
mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang":"zh"}' >"$TAVIX_CONFIG_DIR/prefs.json"

# The recording handler: the desktop's application for folders.
e2e_record_handler inode/directory

# The file manager on the script's bus.
/usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/file_manager1.py" >"$E2E_TMP/fm.log" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/fm.log" "ready" 20

e2e_page_script "$E2E_TMP/dock.js" <<JS
(async () => {
  const { report, step } = e2ePage(600);
  const root = $(printf '%s' "$root" | python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))');
  const text = '# 周报\n第一行 first line\r\n\n末尾';
  try {
    await invoke('set_notebook_dir', { dir: root });
    const first = await invoke('list_notebooks', {});
    await report({ step: 'first', root: first.root === root, books: first.books.map((b) => [b.name, b.path, b.depth, b.count]),
      loose: first.looseCount });
    const book = await invoke('create_notebook', { name: ' 研发工作 ' });
    const meta = await invoke('create_note', { book, name: '周报' });
    const empty = await invoke('read_note', { book, name: meta.name });
    const w = await invoke('write_note', { book, name: meta.name, text, mtime: empty.mtime, base: empty.text, force: false });
    const list = await invoke('list_notebooks', {});
    const node = await invoke('list_notes', { book, offset: 0, limit: 200 });
    const back = await invoke('read_note', { book, name: meta.name });
    await step('written', { book, note: [meta.book, meta.name, meta.size], empty: empty.text, written: w.written,
      books: list.books.map((b) => b.path + '#' + b.count), total: node.total,
      notes: node.notes.map((n) => [n.book, n.name, n.size, n.mtime === w.mtime]),
      back: back.text === text, token: back.mtime === w.mtime });
    // The test has changed the note behind the page's back.
    const stale = await invoke('write_note', { book, name: meta.name, text: text + ' 页面', mtime: back.mtime, base: back.text, force: false });
    const theirs = await invoke('read_note', { book, name: meta.name });
    await step('stale', { written: stale.written, text: theirs.text });
    await invoke('reveal_note', { book, name: meta.name });
    await step('revealed');
    await invoke('open_notes_root', {});
    await step('end');
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

e2e_expect '{"step":"first","root":true,"books":[["默认","默认",0,0]],"loose":0}'
[ -d "$root/默认" ] || e2e_fail "no folder 默认 under the root"
e2e_ok "set_notebook_dir moves the notes root; its first listing makes 默认"

e2e_expect '{"step":"written","book":"研发工作","note":["研发工作","周报",0],"empty":"","written":true,"books":["研发工作#1","默认#0"],"total":1,"notes":[["研发工作","周报",38,true]],"back":true,"token":true}'
note="$root/研发工作/周报.md"
printf '# 周报\n第一行 first line\r\n\n末尾' | cmp -s - "$note" || e2e_fail "the note's file holds: $(od -c "$note" | head)"
e2e_ok "a notebook and a note are created, written, listed and read back, and the file holds the text"

printf '别的程序' >"$note"
e2e_go written
e2e_expect '{"step":"stale","written":false,"text":"别的程序"}'
[ "$(cat "$note")" = 别的程序 ] || e2e_fail "the other program's change was overwritten"
e2e_ok "a write over another program's change is refused and leaves the change"

e2e_go stale
e2e_wait_line "$APP_OUT" 'E2E {"step":"revealed"}' 20
uri=$(python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$note")
e2e_wait_line "$E2E_TMP/fm.log" "ShowItems $uri" 20
e2e_ok "reveal_note asks the file manager on the bus to show the note's URI"

e2e_go revealed
e2e_wait_line "$APP_OUT" 'E2E {"step":"end"}' 20
e2e_wait_for 20 "open_notes_root to run the folder handler" test -s "$E2E_TMP/opened.log"
# One line: the root. reveal_note found its file manager, so it opened no folder.
[ "$(cat "$E2E_TMP/opened.log")" = "$root" ] || e2e_fail "the folder handler was given: $(cat "$E2E_TMP/opened.log")"
e2e_ok "open_notes_root hands the root to the desktop's application for folders"

e2e_go end
e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
