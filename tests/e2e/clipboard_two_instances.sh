#!/usr/bin/env bash
# Two instances of the program on one configuration folder with a history of
# one unpinned text. Both load it; the first pins the entry and quits; then
# xclip copies a text, which the second captures and files. The pin stays in
# clipboard.json beside the new entry (the second merged the first's change
# instead of writing its own list over it), and the new entry's text file is
# there. A third start on the folder sweeps neither entry's file.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120} e2e_enter_xvfb "$@"
e2e_setup

cfg="$TAVIX_CONFIG_DIR"
e2e_write_prefs '{"lang":"en"}'
mkdir -p "$cfg/cliptxt"
python3 - "$cfg" <<'PY'
import json, sys
cfg = sys.argv[1]
def fnv(kind, data):
    h = 0xcbf29ce484222325
    for b in kind.encode() + b"\0" + data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h
open(cfg + "/cliptxt/18f0-0.txt", "w").write("pin me")
entry = {"id": "18f0-0", "kind": "text", "text": "pin me", "files": [], "w": 0, "h": 0, "size": 6,
         "hash": fnv("text", b"pin me"), "fmt": 0, "at": 1700000000000, "fav": False}
open(cfg + "/clipboard.json", "w").write(json.dumps([entry], indent=2))
PY

e2e_page_script "$E2E_TMP/a.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(1200);
  try {
    const rows = await invoke('list_clipboard', {});
    await step('a-loaded', { rows: rows.map((r) => [r.id, r.fav]) });
    await invoke('set_clip_fav', { id: '18f0-0', fav: true });
    await report({ step: 'a-pinned' });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
e2e_page_script "$E2E_TMP/b.js" <<'JS'
(async () => {
  const { report, sleep, step } = e2ePage(1200);
  try {
    let rows = await invoke('list_clipboard', {});
    await report({ step: 'b-loaded', rows: rows.map((r) => [r.id, r.fav]) });
    for (let i = 0; i < 600 && !rows.some((r) => r.text === 'copied later'); i++) {
      await sleep(100);
      rows = await invoke('list_clipboard', {});
    }
    await step('b-captured', { rows: rows.map((r) => [r.text, r.fav]) });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS


e2e_start_instance a 100
pid_a=${E2E_PIDS[-1]}
e2e_wait_instance a "$pid_a" 'E2E {"step":"a-loaded","rows":[["18f0-0",false]]}' 40
e2e_start_instance b 100
pid_b=${E2E_PIDS[-1]}
e2e_wait_instance b "$pid_b" 'E2E {"step":"b-loaded","rows":[["18f0-0",false]]}' 40
e2e_ok "both instances loaded the unpinned entry"

e2e_go_instance a "$pid_a" a-loaded
e2e_wait_instance a "$pid_a" 'E2E {"step":"a-pinned"}' 30
e2e_wait_exit "$pid_a" 20
[ "$E2E_RC" = 0 ] || e2e_fail "first instance ended with code $E2E_RC"
e2e_ok "the first instance pinned the entry and quit"

printf 'copied later' | xclip -selection clipboard -i
e2e_wait_instance b "$pid_b" 'E2E {"step":"b-captured","rows":[["copied later",false],["pin me",true]]}' 40
e2e_ok "the second instance captured the copy and shows the first one's pin"

check_disk() {
  python3 - "$cfg" <<'PY'
import json, os, sys
cfg = sys.argv[1]
rows = json.load(open(cfg + "/clipboard.json"))
got = [(r["text"], r["fav"]) for r in rows]
if got != [("copied later", False), ("pin me", True)]:
    print("clipboard.json holds", got); sys.exit(1)
for r in rows:
    p = cfg + "/cliptxt/" + r["id"] + ".txt"
    if not os.path.isfile(p):
        print("missing entry file", p); sys.exit(1)
PY
}
check_disk || e2e_fail "the pin or the captured entry is not on disk"
e2e_ok "clipboard.json keeps the pin beside the captured entry, with both text files"

e2e_go_instance b "$pid_b" b-captured
e2e_wait_exit "$pid_b" 20
[ "$E2E_RC" = 0 ] || e2e_fail "second instance ended with code $E2E_RC"

# A third start loads the merged list and sweeps no entry file.
cat >"$E2E_TMP/c.js" <<'JS'
(async () => {
  const rows = await invoke('list_clipboard', {});
  await invoke('__e2e_report', { step: 'c-loaded', n: rows.length });
  invoke('quit', {});
})();
JS
e2e_start_instance c 100
pid_c=${E2E_PIDS[-1]}
e2e_wait_instance c "$pid_c" 'E2E {"step":"c-loaded","n":2}' 40
e2e_wait_exit "$pid_c" 20
check_disk || e2e_fail "a start swept or lost an entry"
e2e_ok "a later start keeps both entries and their files"
