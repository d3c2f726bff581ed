#!/usr/bin/env bash
# A large notes root in the real program: a notebook of 100,000 notes beside
# 2,000 notes in 150 folders and one note of 1,048,577 bytes (too large to
# be searched). The notebook panel opens, the large notebook is opened in
# the rail and scrolled to its end, and a search runs from the rail, while
# the dock page keeps asking the program a small question every 100 ms:
# every one of those answers comes within 1 s. The rail draws only the rows
# in sight; the search is answered once (no "answered twice" in the log,
# which the search's 10 s timer would write if it still held the call).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-240}
export E2E_APP_LIMIT=${E2E_APP_LIMIT:-200}
e2e_enter_xvfb_openbox "$@"
e2e_setup

root="$E2E_TMP/notes"
/usr/bin/python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
big = os.path.join(root, "大")
os.makedirs(big)
# One time for all, so the rail's order (newest first, then by name) is by name.
for i in range(100000):
    p = os.path.join(big, "n%06d.md" % i)
    os.close(os.open(p, os.O_CREAT | os.O_WRONLY, 0o644))
    os.utime(p, (1700000000, 1700000000))
for f in range(150):
    os.makedirs(os.path.join(root, "s%03d" % f))
for i in range(2000):
    with open(os.path.join(root, "s%03d" % (i % 150), "note%d.md" % i), "w") as fh:
        fh.write("# note %d\n%s\n" % (i, "a needle here" if i % 20 == 0 else "hay"))
with open(os.path.join(root, "s007", "huge.md"), "wb") as fh:
    fh.write(b"needle\n" + b"x" * (1048577 - 7))
PY
mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang":"zh","notebookDir":"%s"}' "$root" >"$TAVIX_CONFIG_DIR/prefs.json"

# The notebook page: opens 大 from the rail, scrolls it to its end, then
# searches; it reports what it shows at each stage.
cat >"$E2E_TMP/panel.js" <<'JS'
(() => {
  if (!location.pathname.endsWith('/notebook.html')) return;
  const report = (o) => invoke('__e2e_report', Object.assign({ nb: 1 }, o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn, n = 600) => { for (let i = 0; i < n; i++) { const v = fn(); if (v) return v; await sleep(50); } return null; };
  const tree = () => document.getElementById('nb-tree');
  const names = () => [...tree().querySelectorAll('.nb-name')].map((e) => e.textContent);
  (async () => {
    // 大 sorts after the 150 folders, below the rows in sight.
    const row = await until(() => { tree().scrollTop = tree().scrollHeight; return tree().querySelector('[title="大"]'); });
    if (!row) { await report({ stage: 'no-row', tree: tree().textContent.slice(0, 200), kids: tree().children.length }); return; }
    await report({ stage: 'tree', count: row.querySelector('.nb-count').textContent });
    // On once the dock page measures.
    for (let i = 0; i < 1200; i++) {
      if ((await invoke('get_sync_meta', {})).status === 'go-measure') break;
      await sleep(50);
    }
    tree().querySelector('[title="大"]').click();
    await until(() => names().includes('n000000'));
    await report({ stage: 'opened', rows: tree().children.length, height: tree().scrollHeight });
    for (let k = 1; k <= 10; k++) { tree().scrollTop = (tree().scrollHeight * k) / 10; await sleep(100); }
    await until(() => names().includes('n099999'), 200);
    await report({ stage: 'end', last: names().filter((n) => /^n\d{6}$/.test(n)).pop() || '', rows: tree().children.length });
    const q = document.getElementById('nb-q');
    q.value = 'needle';
    q.dispatchEvent(new Event('input'));
    const done = await until(() => tree().querySelector('.nb-hit, .nb-err'), 600);
    await report({ stage: 'hits', hits: tree().querySelectorAll('.nb-hit').length,
      err: done && done.classList.contains('nb-err') ? done.textContent : '',
      huge: [...tree().querySelectorAll('.nb-hit .nb-name')].some((e) => e.textContent === 'huge') });
  })();
})();
JS
export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"

# The dock page: opens the panel, then, from the go "measure" (the rail
# shows 大 and is about to open it) to the go "stop", asks get_prefs
# (answered on the main thread) every 100 ms and keeps the slowest answer.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report } = e2ePage(1);
  let slowest = 0, asked = 0, stop = false;
  await invoke('open_notebook', {});
  const wait = async (name) => {
    for (;;) {
      const m = await invoke('get_sync_meta', {});
      if (m.status === 'go-' + name) { await report({ went: name }); return; }
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  await wait('measure');
  const loop = (async () => {
    while (!stop) {
      const t0 = performance.now();
      await invoke('get_prefs', {});
      slowest = Math.max(slowest, performance.now() - t0);
      asked++;
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  await wait('stop');
  stop = true;
  await loop;
  await report({ step: 'dock', slowest: Math.round(slowest), asked });
  invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"

report() { grep -F "E2E {\"nb\":1,\"stage\":\"$1\"" "$APP_OUT" | tail -n 1 | sed 's/^E2E //'; }
field() { report "$1" | /usr/bin/python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.read())[sys.argv[1]], ensure_ascii=False))' "$2"; }
has_report() { [ -n "$(report "$1")" ]; }

e2e_wait_for 60 "the rail to show 大" has_report tree
[ "$(field tree count)" = '"100000"' ] || e2e_fail "大 shows the count $(field tree count)"
# From here on the dock page measures, and the rail opens 大.
e2e_go measure
e2e_wait_for 60 "大 to open in the rail" has_report opened
rows=$(field opened rows)
[ "$rows" -lt 100 ] || e2e_fail "the rail put $rows rows in the page for an open notebook of 100,000 notes"
e2e_ok "the rail lists 大 with its count of 100000 and draws only the rows in sight when it opens ($rows)"

e2e_wait_for 60 "the rail scrolled to the end of 大" has_report end
[ "$(field end last)" = '"n099999"' ] || e2e_fail "the last note drawn at the end is $(field end last)"
[ "$(field end rows)" -lt 100 ] || e2e_fail "the rail put $(field end rows) rows in the page at the end"
e2e_ok "scrolled to its end, the rail shows the last of the 100,000 notes"

e2e_wait_for 60 "the search's hits" has_report hits
[ "$(field hits err)" = '""' ] || e2e_fail "the search failed: $(field hits err)"
[ "$(field hits hits)" = 100 ] || e2e_fail "the search found $(field hits hits) notes, not 100"
[ "$(field hits huge)" = false ] || e2e_fail "the note over 1 MiB was searched"
e2e_ok "a search beside a note of 1,048,577 bytes answers the 100 notes that hold the word"

# Past the search's 10 s timer, with the dock page still asking.
sleep_until=$(( $(date +%s) + 12 ))
e2e_wait_for 30 "12 s after the search" eval '[ "$(date +%s)" -ge '"$sleep_until"' ]'
e2e_go stop
e2e_expect '{"step":"dock",'
line=$(grep -F 'E2E {"step":"dock"' "$APP_OUT" | tail -n 1 | sed 's/^E2E //')
slowest=$(printf '%s' "$line" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["slowest"])')
asked=$(printf '%s' "$line" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["asked"])')
[ "$asked" -ge 20 ] || e2e_fail "the dock page asked only $asked times"
[ "$slowest" -lt 1000 ] || e2e_fail "a page call from the dock took $slowest ms while the large notebook was open"
e2e_ok "the dock page's $asked calls meanwhile each answered within 1 s (slowest $slowest ms)"
if grep -F "answered twice" "$APP_ERR"; then e2e_fail "a command was answered twice"; fi
e2e_ok "no command was answered twice"

e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
