#!/usr/bin/env bash
# The dock starts under a window manager, its strip page is drawn in a narrow,
# tall dock-type window at the right edge of the screen (checked on a
# screenshot, saved as e2e/dock_start.png in the build folder), and the `quit`
# command from the page ends the program with exit code 0.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

# Once the page has been painted, it lays a magenta band over its bottom 40 px
# (so the check does not depend on the page's own look), reports where it is,
# and quits once the test has looked at it (e2e_go).
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(() => {
  const { step } = e2ePage(1200);
  const band = document.createElement('div');
  band.style.cssText = 'position:fixed;left:0;right:0;bottom:0;height:40px;background:#ff00ff;z-index:2147483647';
  document.body.appendChild(band);
  requestAnimationFrame(() => requestAnimationFrame(async () => {
    invoke('__e2e_report', { ready: [screenX, screenY, innerWidth, innerHeight].join(' ') });
    await step('looked');
    invoke('quit', {});
  }));
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" 'E2E {"ready":' 30
read -r sx sy w h < <(sed -n 's/^E2E {"ready":"\([0-9 -]*\)"}$/\1/p' "$APP_OUT" | head -n 1)
[ -n "${h:-}" ] || e2e_fail "no geometry in the ready line"
[ "$w" -ge 16 ] && [ "$w" -le 160 ] || e2e_fail "strip is $w px wide"
[ "$h" -ge 900 ] || e2e_fail "strip is only $h px tall"
[ $(( sx + w )) -ge 1900 ] && [ $(( sx + w )) -le 1920 ] || e2e_fail "strip ends at x=$(( sx + w )), not at the right edge"
e2e_ok "strip page loaded at $sx,$sy ${w}x$h"

png="$E2E_OUT/dock_start.png"
y=$(( sy + h - 20 ))
band_drawn() { import -window root "$png" && e2e_pixel_near "$png" $(( sx + w / 2 )) "$y" 255 0 255 2>/dev/null; }
e2e_wait_for 20 "the strip's page drawn where the window is" band_drawn
e2e_pixel_near "$png" $(( sx + 1 )) "$y" 255 0 255 || e2e_fail "the page does not reach the strip's left edge"
e2e_pixel_near "$png" $(( sx - 3 )) "$y" 255 0 255 30 2>/dev/null && e2e_fail "the page spills left of the strip"
e2e_ok "screenshot shows the strip's page at the right edge ($png)"

wid=$(e2e_dock_wid)
[ -n "$wid" ] || e2e_fail "no visible dock window named TavixDock"
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || e2e_fail "strip is not kept above"
e2e_ok "strip is a dock window kept above"
e2e_go looked

e2e_wait_exit "$APP_PID" 20
[ "$E2E_RC" = 0 ] || e2e_fail "quit ended the program with code $E2E_RC"
e2e_ok "quit ends the program with code 0"
