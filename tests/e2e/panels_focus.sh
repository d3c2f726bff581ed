#!/usr/bin/env bash
# Panels and the window manager, step by step: open_search then open_vault
# leaves one panel shown; a panel that minimises on blur goes to the taskbar
# when another window is activated and drops its tab again when it is
# activated itself; a minimised notebook stays minimised when another panel
# opens. The page waits for a cue before each step (a folder name the test
# writes into prefs.json), so every step waits for a condition, not for a pause.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
E2E_CUE_PREFS='"minimizeOnBlur": "vault"'
e2e_cue 0

e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const cue = e2eCue;
  const step = async (n, phase, name, args) => {
    await cue(n);
    try { await invoke(name, args || {}); invoke('__e2e_report', { phase }); }
    catch (e) { invoke('__e2e_report', { phase: phase + '-failed', error: String(e) }); }
  };
  invoke('__e2e_report', { phase: 'ready' });
  await step(1, 'search-opened', 'open_search');
  await step(2, 'vault-opened', 'open_vault');
  await step(3, 'notebook-opened', 'open_notebook');
  await step(4, 'notebook-minimised', 'minimize_window', { label: 'notebook' });
  await step(5, 'search-opened-again', 'open_search');
}));
JS
e2e_start_app_script "$E2E_TMP/dock.js"
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30
for label in search notebook vault; do e2e_wait_line "$APP_ERR" "[$label] page Finished at" 30; done

# Every window of the panel, shown or not (an iconified window is unmapped).
panel_wid() { xdotool search --name "^(${E2E_PANEL_TITLE[$1]})\$" 2>/dev/null | while read -r w; do
  xprop -id "$w" WM_STATE 2>/dev/null | grep -q 'window state' && { echo "$w"; break; }; done || true; }
shown() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[$1]})\$" 2>/dev/null | head -n 1 | grep -q .; }
shown_count() { local n=0 l; for l in "${!E2E_PANEL_TITLE[@]}"; do shown "$l" && n=$((n + 1)); done; echo "$n"; }
# Past the focus-loss grace that follows a show.
past_grace() { sleep 0.6; }

# open_search, then open_vault: the vault alone.
e2e_cue 1
e2e_wait_line "$APP_OUT" '"phase":"search-opened"' 20
e2e_wait_for 20 "search shown" shown search
e2e_cue 2
e2e_wait_line "$APP_OUT" '"phase":"vault-opened"' 20
e2e_wait_for 20 "vault shown, search hidden" eval 'shown vault && ! shown search'
[ "$(shown_count)" = 1 ] || e2e_fail "$(shown_count) panels shown after open_search, open_vault"
e2e_ok "open_search then open_vault leaves one panel shown"

# The vault minimises on blur: another window activated sends it to the
# taskbar with its tab; activated again, the tab goes.
v=$(panel_wid vault)
[ -n "$v" ] || e2e_fail "no vault window"
e2e_skips_taskbar "$v" || e2e_fail "a shown vault has a taskbar tab"
past_grace
e2e_activate_other
e2e_wait_for 20 "vault iconified" e2e_iconic "$v"
! e2e_skips_taskbar "$v" || e2e_fail "the minimised vault has no taskbar tab"
e2e_ok "minimise on blur iconifies the vault and gives it a taskbar tab"
xdotool windowactivate "$v" 2>/dev/null || true
e2e_wait_for 20 "vault back" e2e_normal "$v"
e2e_wait_for 20 "vault tab gone" e2e_skips_taskbar "$v"
e2e_ok "activated again, the vault is back without its taskbar tab"

# A minimised notebook stays minimised when another panel opens.
e2e_cue 3
e2e_wait_line "$APP_OUT" '"phase":"notebook-opened"' 20
e2e_wait_for 20 "notebook shown" shown notebook
n=$(panel_wid notebook)
[ -n "$n" ] || e2e_fail "no notebook window"
e2e_cue 4
e2e_wait_line "$APP_OUT" '"phase":"notebook-minimised"' 20
e2e_wait_for 20 "notebook iconified" e2e_iconic "$n"
e2e_cue 5
e2e_wait_line "$APP_OUT" '"phase":"search-opened-again"' 20
e2e_wait_for 20 "search shown again" shown search
# The search panel's show has been handled; the notebook was left as it was.
e2e_iconic "$n" || e2e_fail "the minimised notebook was touched by open_search"
! e2e_skips_taskbar "$n" || e2e_fail "the minimised notebook lost its taskbar tab"
e2e_ok "an iconified notebook stays iconified when another panel opens"
