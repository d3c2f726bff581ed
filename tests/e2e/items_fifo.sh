#!/usr/bin/env bash
# A FIFO where items.json should be (a broken sync tool, a hostile user):
# the dock still starts, the page's list_items gets the read error, and the
# FIFO is left as it was. Nothing ever writes to the FIFO, so a reader that
# waited for one would hang here until the time limit.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=60 e2e_enter_xvfb "$@"
e2e_setup

cat >"$E2E_TMP/dock.js" <<'JS'
(async () => {
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  await invoke('__e2e_report', { list: await settle(invoke('list_items', {})) });
  await invoke('__e2e_report', { save: await settle(invoke('save_item', { item: { name: 'x', url: 'x.com' } })) });
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
cfg="$TAVIX_CONFIG_DIR"
mkdir -p "$cfg"
mkfifo "$cfg/items.json"
e2e_start_app

e2e_wait_line "$APP_OUT" 'E2E {"list":{"err":"not a regular file"}}' 30
e2e_ok "the dock starts and list_items reports the read error"
e2e_wait_line "$APP_OUT" 'E2E {"save":{"err":"not a regular file"}}' 10
e2e_ok "an edit is refused with the same error"

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "program ended with code $E2E_RC"
[ -p "$cfg/items.json" ] || e2e_fail "items.json is no longer the FIFO"
ls "$cfg" | grep -q '^items.json.bad' && e2e_fail "the FIFO was kept aside as damaged"
e2e_ok "the FIFO is untouched and the program quits with code 0"
