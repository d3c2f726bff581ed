# Shared parts of the vault panel's end-to-end scripts (sourced after
# common.sh). The panel's page reports what it shows through
# lib/vault_panel.js, one line per change, on the program's stdout.

vault_wid() { xdotool search --onlyvisible --name '^密码$' 2>/dev/null | head -n 1 || true; }
vault_shown() { [ -n "$(vault_wid)" ]; }
vault_gone() { ! vault_shown; }

# vault_mark: remembers how far the program's stdout has been read, so the
# next vault_wait looks only at what the panel reported since.
vault_mark() { VAULT_MARK=$(wc -l <"${APP_OUT:-/dev/null}" 2>/dev/null || echo 0); }
vault_seen() { tail -n "+$((VAULT_MARK + 1))" "$APP_OUT" 2>/dev/null | grep -qF -- "E2E $1"; }
# vault_wait <seconds> <what> <text>: waits for a report containing the text
# (e.g. '{"vault":"lock","focus":"vt-lock-pw"') since the last vault_mark.
vault_wait() { e2e_wait_for "$1" "$2" vault_seen "$3"; }

# The panel page's script, written where the program will read it.
vault_panel_script() { cp "$E2E_ROOT/tests/e2e/lib/vault_panel.js" "$1"; }

# vault_start_app_script <page script>: starts the program with the page
# script and the panel's reporting script; the mark comes first so the first
# vault_wait sees the panel's first report.
vault_start_app_script() {
  vault_panel_script "$E2E_TMP/panel.js"
  export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
  vault_mark
  e2e_start_app_script "$1"
}

# focus_vault: gives the shown panel the focus; true once it has it.
focus_vault() {
  local w
  w=$(vault_wid)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]
}

# vault_shot <name>: keeps a picture of the panel in $E2E_OUT/<name>.png for
# review, once two captures in a row agree (a caret's blink aside) and the
# window is not blank: a capture right after a view change can catch the
# frame half drawn.
vault_shot() {
  local out="$E2E_OUT/$1.png" cur="$E2E_TMP/shot-cur.png" prev="$E2E_TMP/shot-prev.png" w diff i
  rm -f "$prev"
  for i in $(seq 100); do
    w=$(vault_wid)
    if [ -n "$w" ] && import -window "$w" "$cur" 2>/dev/null &&
      [ "$(convert "$cur" -format '%[fx:standard_deviation>0.01]' info: 2>/dev/null)" = 1 ]; then
      if [ -f "$prev" ]; then
        diff=$(compare -metric AE -fuzz 4% "$cur" "$prev" null: 2>&1 | awk '$1 ~ /^[0-9][0-9.e+]*$/ { printf "%d", $1 }' || true)
        if [ -n "$diff" ] && [ "$diff" -le 80 ]; then
          mv "$cur" "$out"
          return 0
        fi
      fi
      mv "$cur" "$prev"
    fi
    sleep 0.1
  done
  e2e_fail "no steady picture of the vault panel for $1"
}
