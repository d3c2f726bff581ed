#!/usr/bin/env bash
# The panels under openbox: after start the six panels exist hidden,
# each having loaded its page; open_search shows the search panel on its
# width mode's rectangle against _NET_WORKAREA and a second call hides it;
# activating another window hides an unpinned panel and leaves a pinned one;
# a panel moved by the window manager and hidden writes its panelPos entry,
# and the next show puts it there.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-120}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{\n  "edge": "right",\n  "monitor": 0,\n  "monitor_bounds": null\n}' >"$TAVIX_CONFIG_DIR/settings.json"
printf '{"searchWidth": "quarter", "pinnedPanels": "notebook"}' >"$TAVIX_CONFIG_DIR/prefs.json"

# The page drives the steps; before each it waits until the test has looked
# at the last one and said so (e2e_go).
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const { report, step } = e2ePage(1200);
  const act = async (phase, name, args) => {
    try { await invoke(name, args || {}); report({ phase }); }
    catch (e) { report({ phase: phase + '-failed', error: String(e) }); }
  };
  report({ phase: 'ready' });
  await step('loaded');
  await act('search-shown', 'open_search');
  await step('search-seen');
  await act('search-hidden', 'open_search');
  await step('hidden-seen');
  await act('vault-shown', 'open_vault');
  await step('vault-left');
  await act('notebook-shown', 'open_notebook');
  await step('notebook-stayed');
  await act('vault-moved-shown', 'open_vault');
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"ready"' 30

workarea() { xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' '; }
panel_wid() { xdotool search --onlyvisible --name "^(${E2E_PANEL_TITLE[$1]})\$" 2>/dev/null | head -n 1 || true; }
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x","y","w","h}'; }

# Start-up build: six panels, each with its page loaded, none shown.
for label in search clipboard filesearch notebook vault media; do
  e2e_wait_line "$APP_ERR" "[$label] page Finished at" 20
done
for label in search clipboard filesearch notebook vault media; do
  [ -z "$(panel_wid "$label")" ] || e2e_fail "panel $label is visible after the start-up build"
done
e2e_ok "the six panels are built hidden and have loaded their pages"
e2e_go loaded

# open_search: the quarter column against the dock edge, inside the work area.
e2e_wait_line "$APP_OUT" '"phase":"search-shown"' 20
[ "$(workarea)" = "0,0,1844,1080" ] || e2e_fail "work area is $(workarea)"
search_placed() { w=$(panel_wid search); [ -n "$w" ] && [ "$(geom "$w")" = "1364,0,480,1080" ]; }
e2e_wait_detail() { [ -z "${w:-}" ] || echo " (at $(geom "$w"))"; }
e2e_wait_for 20 "search panel shown at 1364,0,480,1080" search_placed
unset -f e2e_wait_detail
e2e_ok "open_search shows the quarter column beside the band ($(geom "$w"))"
e2e_go search-seen
e2e_wait_line "$APP_OUT" '"phase":"search-hidden"' 20
e2e_wait_for 20 "a second open_search to hide the panel" eval '[ -z "$(panel_wid search)" ]'
e2e_ok "a second open_search hides it"
e2e_go hidden-seen

# Focus loss: another window activated hides the unpinned vault.
e2e_wait_line "$APP_OUT" '"phase":"vault-shown"' 20
e2e_wait_for 20 "vault panel shown" eval 'v=$(panel_wid vault); [ -n "$v" ]'
sleep 0.6  # past the show's grace
xdotool windowmove "$v" 300 200
e2e_wait_for 20 "vault moved" eval '[ "$(geom "$v" | cut -d, -f1)" = 300 ]'
e2e_activate_other
e2e_wait_for 20 "the unpinned vault to go after another window was activated" eval '[ -z "$(panel_wid vault)" ]'
e2e_ok "activating another window hides an unpinned panel"
e2e_wait_for 20 "panelPos written" grep -q '"panelPos": "vault:' "$TAVIX_CONFIG_DIR/prefs.json"
e2e_ok "the moved vault wrote $(grep -o '"panelPos": "[^"]*"' "$TAVIX_CONFIG_DIR/prefs.json")"
e2e_go vault-left

# A pinned panel stays.
e2e_wait_line "$APP_OUT" '"phase":"notebook-shown"' 20
e2e_wait_for 20 "notebook panel shown" eval 'n=$(panel_wid notebook); [ -n "$n" ]'
sleep 0.6  # past the show's grace
e2e_activate_other
other_active() { local a; a=$(xdotool getactivewindow 2>/dev/null) && xdotool search --classname '^e2eother$' 2>/dev/null | grep -qx "$a"; }
e2e_wait_for 20 "the other window active" other_active
# An unpinned panel goes within a few frames of the focus loss; this one stays.
for i in $(seq 10); do
  [ -n "$(panel_wid notebook)" ] || e2e_fail "the pinned notebook went away on a focus loss"
  sleep 0.1
done
e2e_ok "a pinned panel stays up on a focus loss"
e2e_go notebook-stayed

# The next show of the vault puts it where it was left.
e2e_wait_line "$APP_OUT" '"phase":"vault-moved-shown"' 20
e2e_wait_for 20 "vault panel shown again" eval 'v=$(panel_wid vault); [ -n "$v" ]'
e2e_wait_for 20 "vault shown again at x 300" eval '[ "$(geom "$v" | cut -d, -f1)" = 300 ]'
g=$(geom "$v")
e2e_ok "the vault comes back where it was moved ($g)"
import -window root "$E2E_TMP/panels.png" 2>/dev/null && e2e_ok "screenshot $E2E_TMP/panels.png" || true
