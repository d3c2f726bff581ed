#!/usr/bin/env bash
# The desktop's theme at start: with gtk-theme-name=Adwaita-dark in the GTK
# settings the dock starts with the dark tint (its page veil), and with
# Adwaita (light) it starts light. Screenshots: e2e/dock_theme_{dark,light}.png.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

# The page quits once the test has its screenshot (e2e_go).
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { step } = e2ePage(1200);
  for (let i = 0; i < 100 && !document.querySelector('.tile'); i++) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  invoke('__e2e_report', { phase: 'ready', light: document.body.classList.contains('light') });
  await step('shot');
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"

# run_with <theme name> <word>: starts the dock on that GTK theme, checks the
# page's tint and keeps a screenshot.
run_with() {
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-theme-name=%s\n' "$1" >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  rm -f "$TAVIX_CONFIG_DIR/sync.json"  # no go left from the run before
  e2e_start_app
  e2e_wait_line "$APP_OUT" '"phase":"ready"' 30
  local want=false
  [ "$2" = light ] && want=true
  grep -qF "\"light\":$want" "$APP_OUT" || e2e_fail "$1: the page starts $(grep -o '"light":[a-z]*' "$APP_OUT")"
  grep -qF "draws its own $2 veil" "$APP_ERR" || e2e_fail "$1: the backdrop line is not $2"
  local png="$E2E_OUT/dock_theme_$2.png" wid
  wid=$(e2e_dock_wid)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # The card drawn in the theme's tint (the bare root is black).
  tinted() {
    local r g b
    import -window root "$png" || return 1
    read -r r g b <<<"$(e2e_pixel "$png" $((X + 30)) $((Y + HEIGHT - 40)))"
    if [ "$2" = dark ]; then
      [ "$r" -lt 80 ] && [ "$g" -lt 80 ] && [ "$b" -lt 80 ]
    else
      [ "$r" -gt 180 ] && [ "$g" -gt 180 ] && [ "$b" -gt 180 ]
    fi
  }
  e2e_wait_detail() { echo " (the card is $(e2e_pixel "$png" $((X + 30)) $((Y + HEIGHT - 40))))"; }
  e2e_wait_for 20 "$1: the card drawn $2" tinted "$1" "$2"
  unset -f e2e_wait_detail
  e2e_go shot
  e2e_wait_exit "$APP_PID" 20
  e2e_ok "$1: the dock starts $2 ($png)"
}

run_with Adwaita-dark dark
run_with Adwaita light
