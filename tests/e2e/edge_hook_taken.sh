#!/usr/bin/env bash
# The wheel hook when another client already holds a grab of wheel button 4
# on the root window: the server refuses ours, the program says so with the
# X error's text and the hook ends, instead of reporting itself installed.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-60}
e2e_enter_xvfb "$@"
e2e_setup

cat >"$E2E_TMP/holder.py" <<'PY'
import time
from Xlib import X, display
d = display.Display()
root = d.screen().root
root.grab_button(4, X.AnyModifier, False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE)
d.sync()
print("holding", flush=True)
while True:
    time.sleep(1)
PY
/usr/bin/python3 "$E2E_TMP/holder.py" >"$E2E_TMP/holder.out" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_line "$E2E_TMP/holder.out" holding 20

mkdir -p "$TAVIX_CONFIG_DIR"
printf '{"lang": "zh", "edgeScroll": true}' >"$TAVIX_CONFIG_DIR/prefs.json"
e2e_start_app
e2e_wait_line "$APP_ERR" '[ctx] 装中键钩子失败：BadAccess' 30
grep -qF '（1428 = 缺模块句柄）' "$APP_ERR" || e2e_fail "the failure line lost its ending: $(grep -F '[ctx]' "$APP_ERR")"
if grep -qF '中键钩子已装上' "$APP_ERR"; then e2e_fail "the hook reported itself installed"; fi
e2e_ok "a wheel grab held by another client: $(grep -F '[ctx] 装中键钩子失败' "$APP_ERR" | head -n 1)"
