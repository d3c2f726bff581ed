#!/usr/bin/env bash
# Two instances of the program on one configuration folder, each adding
# items from its dock page for 10 s: every item either one acknowledged is
# in items.json at the end.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=80 e2e_enter_xvfb "$@"
e2e_setup

# The page adds items named <tag>-<n> until 10 s have passed, then reports
# the names whose save_item resolved, and quits.
page() {
  cat <<JS
(async () => {
  const acked = [];
  const end = Date.now() + 10000;
  for (let n = 0; Date.now() < end; n++) {
    const name = '$1-' + n;
    try {
      await invoke('save_item', { item: { name, url: 'e2e.example/' + n } });
      acked.push(name);
    } catch (e) {}
  }
  await invoke('__e2e_report', { acked });
  invoke('quit', {});
})();
JS
}
page A >"$E2E_TMP/a.js"
page B >"$E2E_TMP/b.js"
cfg="$TAVIX_CONFIG_DIR"

e2e_start_instance a 60
pid_a=${E2E_PIDS[-1]}
e2e_start_instance b 60
pid_b=${E2E_PIDS[-1]}

e2e_wait_instance a "$pid_a" 'E2E {"acked":' 40
e2e_wait_instance b "$pid_b" 'E2E {"acked":' 20
e2e_wait_exit "$pid_a" 20
[ "$E2E_RC" = 0 ] || e2e_fail "first instance ended with code $E2E_RC"
e2e_wait_exit "$pid_b" 20
[ "$E2E_RC" = 0 ] || e2e_fail "second instance ended with code $E2E_RC"
e2e_ok "both instances started, added items for 10 s and quit"

python3 - "$cfg/items.json" "$E2E_TMP/a.out" "$E2E_TMP/b.out" <<'PY' || e2e_fail "acknowledged items missing from items.json"
import json, sys
stored = {i["name"] for i in json.load(open(sys.argv[1]))}
for out in sys.argv[2:]:
    line = next(l for l in open(out) if l.startswith('E2E {"acked":'))
    acked = json.loads(line[4:])["acked"]
    missing = [n for n in acked if n not in stored]
    print(f"{out.rsplit('/', 1)[-1]}: {len(acked)} acknowledged, {len(missing)} missing")
    if not acked or missing:
        print("missing:", missing[:10]); sys.exit(1)
PY
e2e_ok "every acknowledged item of both instances is in items.json"
