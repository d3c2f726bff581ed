#!/usr/bin/env bash
# An extension item from a local bare repository: the first start clones it
# into extensions/<id> of the configuration folder and runs its entry with
# {{dir}} replaced; after a new commit, a stop and a start pull it, so the
# program prints the new version.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb "$@"
e2e_setup

repo="$E2E_TMP/ext.git"
work="$E2E_TMP/work"
g() { git -c user.name=e2e -c user.email=e2e@example.invalid -c init.defaultBranch=main "$@"; }
g init -q --bare "$repo"
g init -q "$work"
printf 'v1\n' >"$work/VERSION"
printf 'echo "version $(cat "$1/VERSION") in $(pwd)"\nexec sleep 60\n' >"$work/run.sh"
g -C "$work" add -A && g -C "$work" commit -qm one && g -C "$work" push -q "$repo" HEAD:main

e2e_page_script "$E2E_TMP/dock.js" <<JS
(async () => {
  const { report, sleep, step } = e2ePage(600);
  const logFor = async (text) => {
    for (let i = 0; i < 200; i++) {
      const log = await invoke('get_item_log', { id: 'ext1' });
      const hit = log.find((l) => l.startsWith(text));
      if (hit) return hit;
      await sleep(50);
    }
    return (await invoke('get_item_log', { id: 'ext1' })).join(' | ');
  };
  try {
    await invoke('save_item', { item: { id: 'ext1', name: 'Ext', kind: 'extension', repo: 'file://$repo',
      entry: '/bin/sh {{dir}}/run.sh {{dir}}' } });
    await invoke('start_item', { id: 'ext1' });
    await step('first', { line: await logFor('version') });
    await invoke('stop_item', { id: 'ext1' });
    await invoke('start_item', { id: 'ext1' });
    await step('second', { line: await logFor('version v2') });
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
cfg="$TAVIX_CONFIG_DIR"
e2e_write_prefs '{"lang":"zh"}'
e2e_start_app_script "$E2E_TMP/dock.js"

dir="$cfg/extensions/ext1"

e2e_wait_line "$APP_OUT" 'E2E {"step":"first"' 40
grep -qF "E2E {\"step\":\"first\",\"line\":\"version v1 in $dir\"}" "$APP_OUT" \
  || e2e_fail "first run: $(grep -F 'E2E {"step":"first"' "$APP_OUT")"
[ -d "$dir/.git" ] || e2e_fail "no working copy in $dir"
[ "$(git -C "$dir" rev-parse --is-shallow-repository)" = true ] || e2e_fail "not a depth-1 clone"
e2e_ok "cloned into extensions/ext1 and ran its entry there with {{dir}} replaced"

printf 'v2\n' >"$work/VERSION"
g -C "$work" commit -qam two && g -C "$work" push -q "$repo" HEAD:main
e2e_go first

e2e_wait_line "$APP_OUT" 'E2E {"step":"second"' 40
grep -qF "E2E {\"step\":\"second\",\"line\":\"version v2 in $dir\"}" "$APP_OUT" \
  || e2e_fail "second run: $(grep -F 'E2E {"step":"second"' "$APP_OUT")"
e2e_ok "after a new commit, a stop and a start pull it"
e2e_go second

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "exit code $E2E_RC"
