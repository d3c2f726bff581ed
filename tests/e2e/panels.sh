#!/usr/bin/env bash
# The panels under openbox: 1.5 s after start the six panels exist hidden,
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

# The page drives the steps; each waits for a file-free cue: a fixed pause.
cat >"$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const step = async (phase, name, args) => {
    try { await invoke(name, args || {}); invoke('__e2e_report', { phase }); }
    catch (e) { invoke('__e2e_report', { phase: phase + '-failed', error: String(e) }); }
  };
  invoke('__e2e_report', { phase: 'ready' });
  await pause(4000);
  await step('search-shown', 'open_search');
  await pause(2500);
  await step('search-hidden', 'open_search');
  await pause(1500);
  await step('vault-shown', 'open_vault');
  await pause(4000);
  await step('notebook-shown', 'open_notebook');
  await pause(4000);
  await step('vault-moved-shown', 'open_vault');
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

# open_search: the quarter column against the dock edge, inside the work area.
e2e_wait_line "$APP_OUT" '"phase":"search-shown"' 20
[ "$(workarea)" = "0,0,1844,1080" ] || e2e_fail "work area is $(workarea)"
for i in $(seq 30); do w=$(panel_wid search); [ -n "$w" ] && [ "$(geom "$w")" = "1364,0,480,1080" ] && break; sleep 0.1; done
[ -n "$w" ] || e2e_fail "search panel not shown"
[ "$(geom "$w")" = "1364,0,480,1080" ] || e2e_fail "search panel at $(geom "$w"), expected 1364,0,480,1080"
e2e_ok "open_search shows the quarter column beside the band ($(geom "$w"))"
e2e_wait_line "$APP_OUT" '"phase":"search-hidden"' 20
for i in $(seq 30); do [ -z "$(panel_wid search)" ] && break; sleep 0.1; done
[ -z "$(panel_wid search)" ] || e2e_fail "a second open_search did not hide the panel"
e2e_ok "a second open_search hides it"

# Focus loss: another window activated hides the unpinned vault.
e2e_wait_line "$APP_OUT" '"phase":"vault-shown"' 20
for i in $(seq 30); do v=$(panel_wid vault); [ -n "$v" ] && break; sleep 0.1; done
[ -n "$v" ] || e2e_fail "vault panel not shown"
sleep 0.6  # past the show's grace
xdotool windowmove "$v" 300 200
sleep 0.3
e2e_activate_other
for i in $(seq 30); do [ -z "$(panel_wid vault)" ] && break; sleep 0.1; done
[ -z "$(panel_wid vault)" ] || e2e_fail "the unpinned vault stayed up after another window was activated"
e2e_ok "activating another window hides an unpinned panel"
for i in $(seq 30); do grep -q '"panelPos": "vault:' "$TAVIX_CONFIG_DIR/prefs.json" && break; sleep 0.1; done
grep -q '"panelPos": "vault:' "$TAVIX_CONFIG_DIR/prefs.json" || e2e_fail "panelPos not written: $(grep panelPos "$TAVIX_CONFIG_DIR/prefs.json")"
e2e_ok "the moved vault wrote $(grep -o '"panelPos": "[^"]*"' "$TAVIX_CONFIG_DIR/prefs.json")"

# A pinned panel stays.
e2e_wait_line "$APP_OUT" '"phase":"notebook-shown"' 20
for i in $(seq 30); do n=$(panel_wid notebook); [ -n "$n" ] && break; sleep 0.1; done
[ -n "$n" ] || e2e_fail "notebook panel not shown"
sleep 0.6
e2e_activate_other
sleep 1
[ -n "$(panel_wid notebook)" ] || e2e_fail "the pinned notebook went away on a focus loss"
e2e_ok "a pinned panel stays up on a focus loss"

# The next show of the vault puts it where it was left.
e2e_wait_line "$APP_OUT" '"phase":"vault-moved-shown"' 20
for i in $(seq 30); do v=$(panel_wid vault); [ -n "$v" ] && break; sleep 0.1; done
[ -n "$v" ] || e2e_fail "vault panel not shown again"
sleep 0.3
g=$(geom "$v")
[ "${g%%,*}" = 300 ] || e2e_fail "vault shown again at $g, expected x 300"
e2e_ok "the vault comes back where it was moved ($g)"
import -window root "$E2E_TMP/panels.png" 2>/dev/null && e2e_ok "screenshot $E2E_TMP/panels.png" || true
